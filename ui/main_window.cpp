#include "ui/main_window.h"

#include "ui/background_step.h"
#include "ui/clock_text.h"
#include "ui/find_bar.h"
#include "ui/form_controls.h"
#include "ui/gbk_codec.h"
#include "ui/link_problem_message.h"
#include "ui/login_window.h"
#include "ui/report_dialog.h"
#include "ui/seed_details_window.h"
#include "ui/seed_list_model.h"
#include "ui/seed_list_view.h"
#include "ui/skin.h"
#include "ui/transfer_progress.h"
#include "ui/upload_window.h"
#include "ui/user_dialogs.h"
#include "ui/user_window.h"
#include "ui/window_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QDialog>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

namespace farrowlind {
namespace {

constexpr int builtInSkin = 32;
constexpr int seedTab = 0;
constexpr int magnetTab = 1;
constexpr int clockIntervalMs = 1000;
constexpr int listRowHeight = 18;

// The platform's default GUI font on the system the window was designed for: 宋体 at 12 px.
QFont defaultGuiFont()
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    return font;
}

// A report list's selected row is one band: no focus frame around a single cell of it.
class RowSelectionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
    }
};

// The Menu key and Shift+F10 ask for a popup menu, as the right button does.
bool asksForPopup(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    return key.key() == Qt::Key_Menu
           || (key.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

// Enter on a row opens its details, as a double click does.
bool opensDetails(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
}

// The list shows its selection only while it has the focus: without it the highlight takes the
// colours of an unselected row.
void showSelection(QTableView* list, bool shown)
{
    const QPalette standard = QApplication::palette(list);
    QPalette palette = list->palette();
    palette.setColor(QPalette::Highlight, standard.color(shown ? QPalette::Highlight : QPalette::Base));
    palette.setColor(QPalette::HighlightedText,
                     standard.color(shown ? QPalette::HighlightedText : QPalette::Text));
    list->setPalette(palette);
}

} // namespace

MainWindow::MainWindow(CatalogueAccess& access, ContactTexts contact, QWidget* parent)
    : QWidget(parent)
    , access_(access)
    , contact_(std::move(contact))
{
    setWindowTitle(QStringLiteral("FarrowlindV1.0"));
    setFont(defaultGuiFont());
    setAutoFillBackground(true);
    applyFixedFrame(this, QSize(582, 373), CaptionButtons::CloseAndMinimise);
    Skin::attach(builtInSkin);   // without it the standard look stays; nothing else depends on it
    buildControls();
    // The first tick comes a second after creation; the clock keeps going while steps wait.
    clock_->start();
}

MainWindow::~MainWindow()
{
    onWillBeDestroyed();
}

void MainWindow::buildControls()
{
    // The tab strip first, so that the window's own controls that overlap it lie above it.
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("选择夹1"));
    tabs_->setGeometry(0, 6, 592, 336);   // wider than the client area: its right edge is cut off
    seedPage_ = new QWidget;
    tabs_->addTab(seedPage_, QStringLiteral("种子文件"));
    tabs_->addTab(new QWidget, QStringLiteral("磁链接"));
    tabs_->setCurrentIndex(seedTab);
    connect(tabs_, &QTabWidget::currentChanged, this, &MainWindow::onTabChanged);

    QLabel* listLabel = addLabel(seedPage_, QStringLiteral("标签1"), QStringLiteral("最新种子文件"), {}, Qt::AlignLeft);
    placeOnPage(listLabel, {5, 40, 84, 24});
    buildSeedList(seedPage_);
    nameByLabel(listLabel, seedList_);
    clockLabel_ = addLabel(seedPage_, QStringLiteral("时间标签"), QStringLiteral("获取时间中......"), {}, Qt::AlignHCenter);
    clockLabel_->setAccessibleDescription(QStringLiteral("当前日期和时间"));
    placeOnPage(clockLabel_, {16, 304, 264, 24});
    auto* playButton = addButton(seedPage_, QStringLiteral("按钮3"), QStringLiteral("播放"), {});
    placeOnPage(playButton, {296, 303, 80, 24});
    auto* reportButton = addButton(seedPage_, QStringLiteral("按钮2"), QStringLiteral("举报"), {});
    placeOnPage(reportButton, {393, 303, 80, 24});
    auto* uploadButton = addButton(seedPage_, QStringLiteral("按钮1"), QStringLiteral("上传"), {});
    placeOnPage(uploadButton, {490, 303, 80, 24});
    seedPage_->installEventFilter(this);

    clock_ = new QTimer(seedPage_);
    clock_->setObjectName(QStringLiteral("时钟1"));
    clock_->setInterval(clockIntervalMs);
    connect(clock_, &QTimer::timeout, this, &MainWindow::onClockTick);

    logInButton_ = addButton(this, QStringLiteral("按钮4"), QStringLiteral("登录"), {184, 1, 48, 24});
    auto* logOutButton = addButton(this, QStringLiteral("按钮5"), QStringLiteral("注销"), {238, 0, 48, 24});
    statusLabel_ = addLabel(this, QStringLiteral("标签2"), QStringLiteral("尚未登录！"), {288, 0, 288, 24});
    statusLabel_->setFrameStyle(QFrame::Box | QFrame::Plain);
    statusLabel_->setLineWidth(1);
    statusLabel_->setIndent(2);
    statusLabel_->setAccessibleDescription(QStringLiteral("登录状态"));
    auto* refreshButton = addButton(this, QStringLiteral("按钮6"), QStringLiteral("刷新资源"), {492, 40, 80, 24});

    // The tab strip's headers, 登录 and 注销 share the top row; the page's controls follow it.
    orderTabStops({tabs_, logInButton_, logOutButton, refreshButton, seedList_, findBar_->box(),
                   playButton, reportButton, uploadButton});

    connect(logInButton_, &QPushButton::clicked, this, &MainWindow::onLogInButton);
    connect(logOutButton, &QPushButton::clicked, this, &MainWindow::onLogOutButton);
    connect(refreshButton, &QPushButton::clicked, this, &MainWindow::onRefresh);
    connect(playButton, &QPushButton::clicked, this, &MainWindow::onPlayButton);
    connect(reportButton, &QPushButton::clicked, this, &MainWindow::onReportButton);
    connect(uploadButton, &QPushButton::clicked, this, &MainWindow::onUploadButton);

    buildFileMenu();
}

void MainWindow::buildSeedList(QWidget* page)
{
    seedModel_ = new SeedListModel(this);
    auto* view = new SeedListView(page);
    seedList_ = view;
    seedList_->setObjectName(QStringLiteral("超级列表框1"));
    seedList_->setModel(seedModel_);
    seedList_->setItemDelegate(new RowSelectionDelegate(seedList_));
    showSelection(seedList_, false);
    seedList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    seedList_->setSelectionMode(QAbstractItemView::SingleSelection);
    seedList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    seedList_->setShowGrid(true);
    seedList_->setWordWrap(false);
    seedList_->setSortingEnabled(false);
    seedList_->setTabKeyNavigation(false);
    seedList_->setContextMenuPolicy(Qt::NoContextMenu);
    seedList_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    seedList_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    // A report list has no row headers, and every row has the same height, which also keeps
    // the view from measuring 100,000 rows.
    QHeaderView* rows = seedList_->verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(listRowHeight);
    rows->setDefaultSectionSize(listRowHeight);
    rows->setSectionResizeMode(QHeaderView::Fixed);

    // The headers take clicks but never sort: rows stay in the order they were added.
    QHeaderView* columns = seedList_->horizontalHeader();
    columns->setSectionsClickable(true);
    columns->setSortIndicatorShown(false);
    columns->setHighlightSections(false);
    columns->setStretchLastSection(false);
    columns->setSectionsMovable(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < seedModel_->columnCount(); ++column)
        seedList_->setColumnWidth(column, SeedListModel::columnWidth(column));

    placeOnPage(seedList_, {3, 64, 581, 232});
    seedList_->installEventFilter(this);
    seedList_->viewport()->installEventFilter(this);
    findBar_ = new FindBar(view, seedModel_, this);
    connect(seedList_, &QTableView::doubleClicked, this, &MainWindow::onShowDetails);
}

void MainWindow::buildFileMenu()
{
    // Hidden from any menu bar: it serves only as the list's popup.
    fileMenu_ = new QMenu(QStringLiteral("文件"), this);
    fileMenu_->setObjectName(QStringLiteral("文件"));
    fileMenu_->addAction(QStringLiteral("下载"), this, &MainWindow::onDownload);
    fileMenu_->addAction(QStringLiteral("屏蔽"), this, &MainWindow::onHide);
    fileMenu_->addAction(QStringLiteral("播放"), this, &MainWindow::onPlayItem);
    // Both do nothing where the catalogue offers no thanks or user pages.
    fileMenu_->addAction(QStringLiteral("赞一下"), this, &MainWindow::onThanksItem);
    fileMenu_->addAction(QStringLiteral("查看本用户信息"), this, &MainWindow::onUserItem);
    fileMenu_->addAction(QStringLiteral("点我求帮助"), this, &MainWindow::onHelpItem);
}

// Controls lying in the tab strip are designed in the strip's own coordinates, header row
// included; Qt puts them on the page below the header, so they are moved by the page's offset
// whenever the page moves.
void MainWindow::placeOnPage(QWidget* control, const QRect& designed)
{
    control->setProperty("designedGeometry", designed);
    control->setGeometry(designed);
}

void MainWindow::placePageControls()
{
    const QPoint pageOffset = seedPage_->mapTo(tabs_, QPoint(0, 0));
    for (QObject* child : seedPage_->children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (!control)
            continue;
        const QRect designed = control->property("designedGeometry").toRect();
        if (designed.isValid())
            control->setGeometry(designed.translated(-pageOffset));
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == seedPage_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize
                                 || event->type() == QEvent::Show)) {
        placePageControls();
    } else if (watched == seedList_ && event->type() == QEvent::FocusIn) {
        showSelection(seedList_, true);
    } else if (watched == seedList_ && event->type() == QEvent::FocusOut
               && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        showSelection(seedList_, false);   // its own popup menu only borrows the focus
    } else if (watched == seedList_ && event->type() == QEvent::KeyPress
               && asksForPopup(*static_cast<QKeyEvent*>(event))) {
        onListMenuKey();
        return true;
    } else if (watched == seedList_ && event->type() == QEvent::KeyPress
               && opensDetails(*static_cast<QKeyEvent*>(event))) {
        onShowDetails();
        return true;
    } else if (watched == seedList_->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::RightButton) {
            onListRightButtonDown(press->position().toPoint());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    onWillBeDestroyed();
    event->accept();
}

// The start sequence runs once the window is on screen, so that its waits and its warning
// never come before the window does.
void MainWindow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (startQueued_)
        return;
    startQueued_ = true;
    QTimer::singleShot(0, this, &MainWindow::onCreated);
}

void MainWindow::setStatusText(const QString& text)
{
    statusLabel_->setText(text);
}

void MainWindow::setLogInButtonVisible(bool visible)
{
    logInButton_->setVisible(visible);
}

// A window closed while a step waited ends the sequence there.
void MainWindow::onCreated()
{
    if (destroyed_)
        return;
    StepOutcome<SessionOpenResult> opened = runStep(this, [this] { return access_.open(); });
    if (opened.end != StepEnd::Finished)
        return;
    fillList(std::move(opened.result.seeds));
    showProblemOf(this);
    bool storeConnected = false;
    if (opened.result.databaseConnected) {
        const StepOutcome<bool> connected = runStep(this, [this] { return access_.connectStore(); });
        if (connected.end != StepEnd::Finished)
            return;
        storeConnected = connected.result;
    }
    if (opened.result.databaseConnected && !storeConnected)
        showMessage(this, QStringLiteral("链接FTP服务器失败，无法进行文件下载！"), defaultCaption,
                    MessageIcon::Warning);
    saveFolder_ = QFile::decodeName(ClientSession::desktopFolderPath().c_str());
    emit started();
}

// Runs once, whether the window is closed or only destroyed: the database connection is
// always closed before the FTP connection.
void MainWindow::onWillBeDestroyed()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    clock_->stop();
    access_.close();
}

void MainWindow::onClockTick()
{
    clockLabel_->setText(clockText(QDateTime::currentDateTime()));
}

void MainWindow::onTabChanged()
{
    if (tabs_->currentIndex() != magnetTab)
        return;
    // The empty page is never shown: the seed page stays in view while the message is open.
    if (auto* pages = qobject_cast<QStackedWidget*>(seedPage_->parentWidget()))
        pages->setCurrentWidget(seedPage_);
    showMessage(this,
                QStringLiteral("敬请期待本功能开放！如需发布磁链接可以先将磁链接转换成种子再发布\r\n"
                               "详细转换方法请百度磁力链接转换种子"),
                QStringLiteral("帮助"), MessageIcon::Warning);
    const QSignalBlocker quiet(tabs_);   // going back is not another choice of the user
    tabs_->setCurrentIndex(seedTab);
}

// The row under the cursor is selected before the menu pops up, so that the chosen item acts
// on the row the user pointed at; a press on the empty area leaves no row selected.
void MainWindow::onListRightButtonDown(const QPoint& position)
{
    seedList_->setFocus(Qt::MouseFocusReason);
    const QModelIndex index = seedList_->indexAt(position);
    if (index.isValid())
        seedList_->selectRow(index.row());
    else
        seedList_->clearSelection();
    popUpFileMenu(QCursor::pos());
}

// From the keyboard the popup opens over the selected row, scrolled into view, or at the
// list's top left when no row is selected; the selection stays as it is.
void MainWindow::onListMenuKey()
{
    QPoint place(0, 0);
    const int row = selectedRow();
    if (row >= 0) {
        const QModelIndex first = seedModel_->index(row, 0);
        seedList_->scrollTo(first);
        place = seedList_->visualRect(first).center();
    }
    popUpFileMenu(seedList_->viewport()->mapToGlobal(place));
}

// The one way the popup opens, whether by the mouse or the keyboard: its items act on the
// row that is selected when it opens.
void MainWindow::popUpFileMenu(const QPoint& globalPosition)
{
    fileMenu_->exec(globalPosition);
}

void MainWindow::onDownload()
{
    if (!access_.loggedIn()) {
        showMessage(this, QStringLiteral("您尚未登录，请先登录！"), defaultCaption, MessageIcon::Warning);
        return;
    }
    const int row = selectedRow();
    const GbkText id = seedModel_->seedId(row);
    const StepOutcome<SeedLookup> lookup = runStep(this, [&] { return access_.findSeed(id); });
    if (lookup.end != StepEnd::Finished || showProblemOf(this))
        return;
    const GbkText& fileName = lookup.result.fileName;

    const std::optional<QString> chosen = askSaveFile(
        this, {saveFolder_, lastSavePath_, QStringLiteral("所有文件 (*)"), QStringLiteral("torrent")});
    // A cancel after an earlier confirmation stops here without a message: the seed is never
    // written over the earlier file without the user confirming it again. Before any
    // confirmation the destination is empty, and the transfer below fails.
    if (!chosen && !lastSavePath_.isEmpty())
        return;
    if (chosen)
        lastSavePath_ = *chosen;
    const LocalPath destination = chosen ? QFile::encodeName(*chosen).toStdString() : LocalPath();

    // The count is raised by the same step, once the file has arrived whole; a failed update
    // goes unreported.
    const StepOutcome<TransferOutcome> transferred =
        runTransfer(this, fromGbk(fileName), [&](const TransferProgress& progress, const TransferCommitted&) {
            return access_.downloadSeed(id, lookup.result, destination, progress);
        });
    if (transferred.end != StepEnd::Finished || transferred.result == TransferOutcome::Cancelled)
        return;   // the user stopped it: nothing to tell, nothing to count
    if (transferred.result != TransferOutcome::Done) {
        if (!showProblemOf(this))
            showMessage(this, QStringLiteral("下载失败，请重试！"), defaultCaption, MessageIcon::Error);
        return;
    }
    showMessage(this, QStringLiteral("下载完成！"));
}

// The details window's 下载 is this window's own download of the selected row, which stays
// selected while the modal window is open.
void MainWindow::onShowDetails()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const auto field = [&](SeedColumn column) { return seedModel_->seedField(row, column); };
    SeedDetailsWindow window(access_,
                             {field(SeedColumn::Id), field(SeedColumn::Username), field(SeedColumn::Title),
                              field(SeedColumn::Dx), field(SeedColumn::Time), field(SeedColumn::Donlowd)},
                             [this] { onDownload(); }, this);
    window.showAndWait();
}

void MainWindow::onHide()
{
    seedModel_->removeSeed(selectedRow());
}

void MainWindow::onPlayItem()
{
    showMessage(this, QStringLiteral("请下载完成后使用对应的播放器播放"), defaultCaption,
                MessageIcon::Warning);
}

void MainWindow::onHelpItem()
{
    showMessage(this, helpText(), QStringLiteral("帮助"));
}

void MainWindow::onRefresh()
{
    // The shown rows are let go during the step: giving a large store's memory back would
    // hold up the window.
    SeedRows shown = seedModel_->takeSeeds();
    StepOutcome<SeedRows> listed = runStep(this, [this, &shown] {
        shown.clear();
        return access_.listSeeds();
    });
    if (listed.end != StepEnd::Finished)
        return;
    fillList(std::move(listed.result));
    showProblemOf(this);
}

void MainWindow::onLogInButton()
{
    LoginWindow window(access_, *this);
    window.exec();
}

void MainWindow::onLogOutButton()
{
    if (!access_.loggedIn()) {
        showMessage(this, QStringLiteral("对不起，您还未登录"), defaultCaption, MessageIcon::Warning);
        return;
    }
    if (!showMessage(this, QStringLiteral("确认要退出当前账号吗？"), QStringLiteral("提示"),
                     MessageIcon::None, MessageButtons::OkCancel))
        return;
    access_.logOut();
    setStatusText(QStringLiteral("尚未登录！"));
    showMessage(this, QStringLiteral("退出成功"));
    setLogInButtonVisible(true);
}

void MainWindow::onPlayButton()
{
    showMessage(this, QStringLiteral("开发者建议使用快播或者先锋影音等播发器来播放种子视频！"));
}

void MainWindow::onReportButton()
{
    if (!access_.communityFeatures().reports) {
        showMessage(this, reportText());
        return;
    }
    if (!access_.loggedIn()) {
        showMessage(this, QStringLiteral("您尚未登录，请先登录！"), defaultCaption, MessageIcon::Warning);
        return;
    }
    const int row = selectedRow();
    if (row < 0) {
        showMessage(this, QStringLiteral("请先在列表中选择要举报的种子"), defaultCaption, MessageIcon::Warning);
        return;
    }
    const GbkText id = seedModel_->seedId(row);
    ReportDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::string reason = dialog.reasonCode();
    const GbkText note = toGbk(dialog.note()).value_or(GbkText());
    const auto reported = runStep(this, [&] { return access_.reportSeed(id, reason, note); });
    if (reported.end != StepEnd::Finished)
        return;
    switch (reported.result) {
    case CommunityOutcome::Done:
        showMessage(this, QStringLiteral("举报已收到，谢谢！管理员会尽快处理。"));
        return;
    case CommunityOutcome::AlreadyReported:
        showMessage(this, QStringLiteral("您对该种子的举报正在处理中"), defaultCaption, MessageIcon::Warning);
        return;
    default:
        if (!showProblemOf(this))
            showMessage(this, QStringLiteral("举报失败，请重试！"), defaultCaption, MessageIcon::Error);
    }
}

void MainWindow::onThanksItem()
{
    if (!access_.communityFeatures().thanks)
        return;
    if (!access_.loggedIn()) {
        showMessage(this, QStringLiteral("您尚未登录，请先登录！"), defaultCaption, MessageIcon::Warning);
        return;
    }
    const int row = selectedRow();
    if (row < 0)
        return;
    const GbkText id = seedModel_->seedId(row);
    SeedThanksState before;
    SeedThanksState after;
    const auto thanked = runStep(this, [&] {
        before = access_.seedThanks(id);
        return access_.thankSeed(id, after);
    });
    if (thanked.end != StepEnd::Finished)
        return;
    if (thanked.result != CommunityOutcome::Done) {
        if (!showProblemOf(this))
            showMessage(this, QStringLiteral("点赞失败，请重试！"), defaultCaption, MessageIcon::Error);
        return;
    }
    const QString count = QString::number(after.count);
    showMessage(this, before.thanked ? QStringLiteral("您已经赞过这个种子了（共%1个赞）").arg(count)
                                     : QStringLiteral("点赞成功！这个种子共有%1个赞").arg(count));
}

void MainWindow::onUserItem()
{
    if (!access_.communityFeatures().userPages)
        return;
    const int row = selectedRow();
    if (row < 0)
        return;
    UserWindow window(access_, seedModel_->seedField(row, SeedColumn::Username), this);
    if (window.load())
        window.exec();
}

void MainWindow::onUploadButton()
{
    if (!access_.loggedIn()) {
        showMessage(this, QStringLiteral("您没有登录，暂不能上传种子"), defaultCaption,
                    MessageIcon::Warning);
        return;
    }
    UploadWindow window(access_, this);
    window.exec();
    // A log-in that lapsed meanwhile was told there; this window now shows it gone.
    if (!access_.loggedIn())
        showLoggedOut();
}

void MainWindow::fillList(SeedRows seeds)
{
    seedModel_->setSeeds(std::move(seeds));
}

bool MainWindow::showProblemOf(QWidget* over)
{
    const bool expired = access_.lastProblem() == LinkProblem::SessionExpired;
    const bool shown = showLinkProblem(over, access_);
    if (expired)
        showLoggedOut();
    return shown;
}

void MainWindow::showLoggedOut()
{
    setStatusText(QStringLiteral("尚未登录！"));
    setLogInButtonVisible(true);
}

int MainWindow::selectedRow() const
{
    const QModelIndexList rows = seedList_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

QString MainWindow::helpText() const
{
    return QStringLiteral("QQ：%1\r\n手机：%2\r\n网站：%3\r\n如有疑问请通过以上方式联系作者")
        .arg(contact_.instantMessaging, contact_.phone, contact_.website);
}

QString MainWindow::reportText() const
{
    return QStringLiteral("请把需要举报的上传者ID与违规事项的证据发送到") + contact_.reportEmail
           + QStringLiteral("邮箱，最好有截图为证\r\n一经查证为事实，将作查封ID处理！");
}

} // namespace farrowlind
