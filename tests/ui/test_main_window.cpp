/*
 * Drives the seed catalogue's main window through Qt Test and GoogleTest, against the database and
 * FTP server that the test environment provides, and checks the listing, layout, context menu,
 * downloads, log-out, find bar and clock. SetUp clears the catalogue table, inserts the three
 * fixtures and puts the seed files on the FTP server, all but the third. openWindow then builds a
 * DirectCatalogueAccess, borrows its session and store, and shows a MainWindow over it.
 * ScriptedDialogs answers message boxes and file dialogs: tests queue answers before acting, then
 * read back the recorded messages and save requests.
 */
#include "core/catalogue_access.h"
#include "core/client_session.h"
#include "core/seed_file_store.h"
#include "tests/support/test_environment.h"
#include "tests/ui/support/scripted_dialogs.h"
#include "tests/ui/support/window_waits.h"
#include "ui/clock_text.h"
#include "ui/gbk_codec.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/upload_window.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

// Seeds of the fixture, in catalogue order. Their titles are in neither ascending nor
// descending order, so any sorting would show. The third one's file is not on the server.
struct Fixture {
    // Stored in the `username` column; an empty value is inserted as SQL NULL, and the list then
    // shows it as an empty cell.
    QString username;
    QString fileName;
    QString title;
    // Kept as text exactly as shown in the size column; the third seed has an empty size, inserted
    // as an empty GBK string rather than NULL.
    QString size;
    // Starting download count as text; the download tests expect the second seed's 41 to become 42
    // in the table.
    QString downloads;
};
// Inserted in this order into a cleared table, so the tests expect IDs 1, 2 and 3, which the ID
// column and ids() report.
const std::vector<Fixture> fixtures = {
    {QStringLiteral("张三"), QStringLiteral("alpha.torrent"), QStringLiteral("b 乙种子"), QStringLiteral("12KB"), QStringLiteral("5")},
    {QStringLiteral("李四"), QStringLiteral("beta.torrent"), QStringLiteral("a 甲种子"), QStringLiteral("3KB"), QStringLiteral("41")},
    {QString(), QStringLiteral("missing.torrent"), QStringLiteral("c 丙种子"), QString(), QStringLiteral("0")},
};
// The explicit length keeps every byte after the embedded zero byte; the download tests compare
// saved files byte for byte against these strings.
const std::string alphaBytes("d8:announce\0\r\n\xff\xfe alpha", 22);
const std::string betaBytes("d4:info\r\n\0\0\x80\x81 beta seed", 24);

// Passed to MainWindow and expected back inside the help and report messages checked in
// FixedMessagesAndTheItemsThatDoNothing.
const ContactTexts contact{QStringLiteral("123456"), QStringLiteral("13912345678"),
                           QStringLiteral("https://seeds.example.org"), QStringLiteral("ops@example.org")};

// Converts fixture text to GBK bytes for SetUp's inserts, calling value() on whatever toGbk
// returns for the text.
std::string gbk(const QString& text)
{
    return toGbk(text).value();
}

// A click as the platform delivers it, so that a window blocked by a modal one ignores it.
void clickThroughWindowSystem(QWidget* control)
{
    // The point is mapped into the top-level window's coordinates because the click is sent to
    // that window's QWindow handle, not to the widget.
    QWidget* window = control->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      control->mapTo(window, control->rect().center()));
}

// Types `text` character by character, as the keyboard and the input method deliver it.
void typeText(QWidget* box, const QString& text)
{
    // Each character goes with Qt::Key_unknown and the character as event text, so characters with
    // no Qt key code, such as CJK or full-width ones, still arrive as typed input.
    for (const QChar character : text)
        QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(character), Qt::NoModifier);
}

QWidget* activePopup() { return QApplication::activePopupWidget(); }
QWidget* activeModal() { return QApplication::activeModalWidget(); }

// Activates the matching entry the way a keyboard user would, by making it the active action and
// pressing Return.
void chooseInPopup(QWidget* popup, const QString& item)
{
    auto* menu = qobject_cast<QMenu*>(popup);
    for (QAction* action : menu->actions()) {
        if (action->text() == item) {
            menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Return);
            return;
        }
    }
    // No entry has that text: closing the menu keeps an open popup from blocking the rest of the
    // test.
    menu->close();
}

// Texts of every action in the popup, in menu order, for comparing with the expected menu.
QStringList actionTexts(QWidget* popup)
{
    QStringList texts;
    for (QAction* action : popup->actions())
        texts << action->text();
    return texts;
}

// Fixture shared by the window tests. Members are destroyed in reverse order of declaration, so
// window, declared last, goes before the access object it refers to.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starting from empty tables makes the auto-increment IDs begin at 1 again for every test.
        admin.clearTables();
        for (const Fixture& seed : fixtures)
            admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, `donlowd`, `text`) VALUES ("
                      + (seed.username.isEmpty() ? std::string("NULL") : hexLiteral(gbk(seed.username))) + ", "
                      + hexLiteral(gbk(seed.fileName)) + ", " + hexLiteral(gbk(seed.title)) + ", "
                      + hexLiteral(gbk(seed.size)) + ", " + hexLiteral(gbk(seed.downloads)) + ", 'x')");
        // Only the first two seeds get a file on the server.
        putServerSeed("alpha.torrent", alphaBytes);
        putServerSeed("beta.torrent", betaBytes);
        // The third seed's file is removed from the server's folder, so a download of that row has
        // to fail.
        QFile::remove(QString::fromStdString(ftpSeedFolder() + "missing.torrent"));
    }

    // The settings are a parameter so that a test can point the window at a port where nothing
    // listens.
    void openWindow(DatabaseSettings database = databaseSettings())
    {
        access = std::make_unique<DirectCatalogueAccess>(database, ftpSettings());
        // session and store are owned by access; they stay valid only until access is next
        // replaced.
        session = &access->session();
        store = &access->store();
        // Loop tests call window.reset() before the next openWindow, because reassigning access
        // first would leave the old window referring to a destroyed access.
        window = std::make_unique<MainWindow>(*access, contact);
        ASSERT_TRUE(showUntilStarted(*window));
    }

    // Looks the control up by object name; a missing one records a non-fatal failure that names
    // it, and the call returns null.
    template <typename T> T* control(const char* name)
    {
        T* found = window->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QTableView* list() { return control<QTableView>("超级列表框1"); }
    // Reads the display text through the view's model, so after filtering the row numbers count
    // the visible rows only.
    QString cell(int row, int column) { return list()->model()->index(row, column).data().toString(); }
    QStringList ids()
    {
        QStringList shown;
        for (int row = 0; row < list()->model()->rowCount(); ++row)
            shown << cell(row, 0);
        return shown;
    }
    // Centre of the row's title cell, which is where clickRow and the right-click tests press.
    QPoint rowCentre(int row) { return list()->visualRect(list()->model()->index(row, 2)).center(); }
    void clickRow(int row) { QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowCentre(row)); }
    int selectedRow()
    {
        const QModelIndexList rows = list()->selectionModel()->selectedRows();
        // Returns -1 when nothing is selected; with single selection at most one row is ever
        // reported.
        return rows.isEmpty() ? -1 : rows.constFirst().row();
    }
    // Triggers the action on the menu's object directly, with no popup shown; a missing entry
    // counts as a failure.
    void chooseItem(const QString& text)
    {
        for (QAction* action : control<QMenu>("文件")->actions())
            if (action->text() == text)
                return action->trigger();
        ADD_FAILURE() << "no menu item " << text.toStdString();
    }
    // Sets the session's logged-in state directly instead of going through the log-in window, and
    // hides the log-in button as a successful log-in would.
    void logIn()
    {
        session->loggedIn = true;
        session->userName = "tester";
        window->setLogInButtonVisible(false);
    }
    // Every row's ID and download count in ID order, so a test can show that a failed or cancelled
    // download changed no count.
    std::vector<Row> counts() { return admin.rows("SELECT ID, donlowd FROM dunmerecat.sql_new ORDER BY ID"); }
    void activate()
    {
        window->activateWindow();
        // Key presses sent to the window only reach its shortcuts once it is the active window, so
        // tests that press Ctrl+F or Esc call this first.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    QWidget* findBar() { return control<QWidget>("findBar"); }
    QLineEdit* findBox() { return control<QLineEdit>("findBox"); }
    QString findCount() { return control<QLabel>("findCount")->text(); }
    // Opens the find bar as the user does and types `text` into it.
    void find(const QString& text)
    {
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(findBar()->isVisible());
        // Clears before typing, so the box holds only `text` even when the bar kept earlier text.
        findBox()->clear();
        typeText(findBox(), text);
    }
    // The client reports the desktop folder as encoded bytes; QFile::decodeName turns them into
    // the same QString form the save requests carry.
    QString desktop() { return QFile::decodeName(ClientSession::desktopFolderPath().c_str()); }

    // A dialog that no test had scripted is recorded as unexpected and fails the test here.
    void TearDown() override { EXPECT_TRUE(dialogs.unexpected().isEmpty()) << dialogs.unexpected().join("; ").toStdString(); }

    AdminDb admin;
    ScriptedDialogs dialogs;
    QTemporaryDir downloads;
    std::unique_ptr<DirectCatalogueAccess> access;
    ClientSession* session = nullptr;
    SeedFileStore* store = nullptr;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, StartsWithTheCatalogueListedAndTheStoreConnected)
{
    openWindow();
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_TRUE(store->isConnected());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("FarrowlindV1.0"));
    // Expects the designed client size of 576 by 342.
    EXPECT_EQ(window->size(), QSize(576, 342));

    ASSERT_EQ(list()->model()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        const Fixture& seed = fixtures[static_cast<std::size_t>(row)];
        const QString uploaded = QString::fromStdString(
            admin.value("SELECT `time` FROM dunmerecat.sql_new WHERE ID=" + std::to_string(row + 1)));
        // The upload time is read back from the table rather than fixed, since the database sets
        // it when the row is inserted.
        EXPECT_EQ((QStringList{cell(row, 0), cell(row, 1), cell(row, 2), cell(row, 3), cell(row, 4), cell(row, 5)}),
                  (QStringList{QString::number(row + 1), seed.username, seed.title, seed.size, uploaded, seed.downloads}));
    }
    // No row is selected at start-up.
    EXPECT_EQ(selectedRow(), -1);

    const QStringList titles = {"ID", "上传者", "文件名", "大小", "上传日期", "下载次数"};
    // Designed widths per column; together they come to 570, within the list's 581-pixel width.
    const QList<int> widths = {30, 80, 150, 80, 150, 80};
    for (int column = 0; column < 6; ++column) {
        EXPECT_EQ(list()->model()->headerData(column, Qt::Horizontal).toString(), titles[column]);
        EXPECT_EQ(list()->columnWidth(column), widths[column]);
    }
    EXPECT_EQ(list()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(list()->showGrid());

    // Window controls in client coordinates; the tab strip's own in the strip's coordinates.
    auto* tabs = control<QTabWidget>("选择夹1");
    // designed is in the window's client coordinates, or in the tab widget's coordinates when
    // inTabs is set.
    struct Placed { const char* name; QRect designed; QString text; bool inTabs; };
    const std::vector<Placed> placed = {
        {"按钮4", {184, 1, 48, 24}, "登录", false},
        {"按钮5", {238, 0, 48, 24}, "注销", false},
        {"标签2", {288, 0, 288, 24}, "尚未登录！", false},
        {"按钮6", {492, 40, 80, 24}, "刷新资源", false},
        {"选择夹1", {0, 6, 592, 336}, "", false},
        {"标签1", {5, 40, 84, 24}, "最新种子文件", true},
        {"超级列表框1", {3, 64, 581, 232}, "", true},
        {"时间标签", {16, 304, 264, 24}, "获取时间中......", true},
        {"按钮3", {296, 303, 80, 24}, "播放", true},
        {"按钮2", {393, 303, 80, 24}, "举报", true},
        {"按钮1", {490, 303, 80, 24}, "上传", true},
    };
    for (const Placed& expected : placed) {
        SCOPED_TRACE(expected.name);
        QWidget* widget = control<QWidget>(expected.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->isVisible());
        // Controls on a tab page are measured from the tab widget's origin by mapping their own
        // origin into it; the other controls use their geometry relative to the window.
        const QRect shown = expected.inTabs ? QRect(widget->mapTo(tabs, QPoint(0, 0)), widget->size())
                                            : widget->geometry();
        EXPECT_EQ(shown, expected.designed);
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), expected.text);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->text(), expected.text);
        }
    }
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("种子文件"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("磁链接"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    // The status label is drawn with a box frame.
    EXPECT_EQ(control<QLabel>("标签2")->frameShape(), QFrame::Box);
}

TEST_F(MainWindowTest, WithTheDatabaseDownStartsEmptySilentlyAndTriesNoStore)
{
    DatabaseSettings unreachable = databaseSettings();
    // A port with nothing listening, so the database connection fails at start-up.
    unreachable.port = unusedPort();
    // The FTP command count taken before the window opens; an unchanged count afterwards shows
    // that no store connection was tried.
    const std::size_t ftpCommands = ftpCommandLog().size();
    openWindow(unreachable);

    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_EQ(list()->model()->rowCount(), 0);
    EXPECT_FALSE(store->isConnected());
    EXPECT_EQ(ftpCommandLog().size(), ftpCommands);

    // Refreshing with the database still down keeps the list empty and shows nothing.
    control<QPushButton>("按钮6")->click();
    EXPECT_EQ(list()->model()->rowCount(), 0);
    EXPECT_TRUE(dialogs.messages().empty());

    // The save dialog still starts on the desktop; the cancelled, never confirmed dialog gives
    // no destination and the download fails.
    logIn();
    // std::nullopt scripts a cancel, so the save dialog returns no path.
    dialogs.answerNextFileDialog(std::nullopt);
    chooseItem(QStringLiteral("下载"));
    ASSERT_EQ(dialogs.saveRequests().size(), 1u);
    EXPECT_EQ(dialogs.saveRequests()[0].initialFolder, desktop());
    // With no database, a cancelled dialog still ends in the failure message.
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("下载失败，请重试！")});
}

TEST_F(MainWindowTest, WarnsWhenTheStoreDoesNotConnect)
{
    // The destructor restarts the FTP server when the test ends, even when an ASSERT leaves the
    // body early, so later tests still find the server up.
    struct Restart { ~Restart() { startFtpServer(); } } restart;
    stopFtpServer();
    openWindow();

    // The catalogue still lists, because only the FTP server is down.
    EXPECT_EQ(list()->model()->rowCount(), 3);
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("链接FTP服务器失败，无法进行文件下载！"));
    EXPECT_EQ(dialogs.messages()[0].caption, QStringLiteral("信息："));
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Warning);
}

TEST_F(MainWindowTest, RefreshListsTheCatalogueAgainAndBringsHiddenRowsBack)
{
    openWindow();
    // A row inserted after start-up appears only once the list is refreshed.
    admin.run("INSERT INTO dunmerecat.sql_new (`title`) VALUES ('late')");

    chooseItem(QStringLiteral("屏蔽"));   // nothing selected: nothing happens
    EXPECT_EQ(ids(), (QStringList{"1", "2", "3"}));
    clickRow(1);
    // Hides the second row (ID 2) in the list only; the COUNT below shows that the table still
    // holds all four rows.
    chooseItem(QStringLiteral("屏蔽"));
    EXPECT_EQ(ids(), (QStringList{"1", "3"}));
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.sql_new"), "4");

    control<QPushButton>("按钮6")->click();
    // Refresh brings the hidden row back and appends the new one as ID 4.
    EXPECT_EQ(ids(), (QStringList{"1", "2", "3", "4"}));
    EXPECT_EQ(cell(3, 2), QStringLiteral("late"));
    EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(MainWindowTest, RefreshCutShortByTheServerDyingShowsNoRowsAndTheNextRefreshShowsAll)
{
    // Fills the table from a sequence table with 400000 extra rows, so listing lasts long enough
    // for the server to be killed partway through.
    admin.run("INSERT INTO dunmerecat.sql_new (`title`, `text`) SELECT CONCAT('t', seq), 'd' FROM seq_1_to_400000");
    openWindow();
    // 3 fixtures plus 400000 rows gives 400003.
    ASSERT_EQ(list()->model()->rowCount(), 400003);
    std::thread killer = killDatabaseServerDuringListing();
    control<QPushButton>("按钮6")->click();
    killer.join();
    // A listing cut short leaves the list empty instead of showing the rows read before the
    // failure.
    EXPECT_EQ(list()->model()->rowCount(), 0);

    control<QPushButton>("按钮6")->click();
    EXPECT_EQ(list()->model()->rowCount(), 400003);
    // The last row, index 400002, is the last inserted, t400000, so the second refresh listed
    // everything.
    EXPECT_EQ(cell(400002, 2), QStringLiteral("t400000"));
    EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(MainWindowTest, RightButtonSelectsTheRowUnderTheCursorAndPopsUpTheFileMenu)
{
    openWindow();
    QStringList items;
    // -2 differs from both a row and -1 (no selection), so it is left unchanged only if the
    // callback never ran.
    int selectedWhenShown = -2;
    // Registered before the right-click, so it is armed when the popup appears; it records the
    // menu and the selection, then picks the hide entry.
    whenFound(activePopup, [&](QWidget* popup) {
        items = actionTexts(popup);
        selectedWhenShown = selectedRow();
        chooseInPopup(popup, QStringLiteral("屏蔽"));
    });
    QTest::mouseClick(list()->viewport(), Qt::RightButton, {}, rowCentre(1));
    EXPECT_EQ(items, (QStringList{"下载", "屏蔽", "播放", "赞一下", "查看本用户信息", "点我求帮助"}));
    EXPECT_EQ(selectedWhenShown, 1);
    // The hide chosen in the popup removed ID 2, the row under the cursor.
    EXPECT_EQ(ids(), (QStringList{"1", "3"}));

    // The empty area below the last row pops up the menu too, with no row selected.
    clickRow(0);
    bool shownOnEmptyArea = false;
    whenFound(activePopup, [&](QWidget* popup) {
        shownOnEmptyArea = true;
        selectedWhenShown = selectedRow();
        popup->close();
    });
    // Five pixels above the viewport's bottom edge, below the three rows, where no row lies.
    QTest::mouseClick(list()->viewport(), Qt::RightButton, {}, QPoint(40, list()->viewport()->height() - 5));
    EXPECT_TRUE(shownOnEmptyArea);
    EXPECT_EQ(selectedWhenShown, -1);
    EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(MainWindowTest, FixedMessagesAndTheItemsThatDoNothing)
{
    openWindow();
    const QString help = QStringLiteral("QQ：123456\r\n手机：13912345678\r\n网站：https://seeds.example.org\r\n如有疑问请通过以上方式联系作者");
    const QString report = QStringLiteral("请把需要举报的上传者ID与违规事项的证据发送到ops@example.org邮箱，最好有截图为证\r\n一经查证为事实，将作查封ID处理！");
    // Each case pairs an action with the one message it must produce.
    struct Case { std::function<void()> act; QString text; QString caption; MessageIcon icon; };
    const std::vector<Case> cases = {
        {[&] { chooseItem("播放"); }, "请下载完成后使用对应的播放器播放", "信息：", MessageIcon::Warning},
        {[&] { chooseItem("点我求帮助"); }, help, "帮助", MessageIcon::None},
        {[&] { control<QPushButton>("按钮3")->click(); }, "开发者建议使用快播或者先锋影音等播发器来播放种子视频！", "信息：", MessageIcon::None},
        {[&] { control<QPushButton>("按钮2")->click(); }, report, "信息：", MessageIcon::None},
        {[&] { control<QPushButton>("按钮1")->click(); }, "您没有登录，暂不能上传种子", "信息：", MessageIcon::Warning},
        {[&] { control<QPushButton>("按钮5")->click(); }, "对不起，您还未登录", "信息：", MessageIcon::Warning},
        {[&] { chooseItem("下载"); }, "您尚未登录，请先登录！", "信息：", MessageIcon::Warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Clearing per case lets each action be checked against exactly one recorded message.
        dialogs.clear();
        QString modalOpened;
        // Catches any real modal window that opens, records its class and closes it; messages
        // should reach ScriptedDialogs only, so none is expected.
        whenFound(activeModal, [&](QWidget* modal) { modalOpened = modal->metaObject()->className(); modal->close(); }, 5);
        c.act();
        // Waits 100 ms so that a modal window opening later would still be caught before the
        // checks.
        QTest::qWait(100);
        ASSERT_EQ(dialogs.messages().size(), 1u);
        EXPECT_EQ(dialogs.messages()[0].text, c.text);
        EXPECT_EQ(dialogs.messages()[0].caption, c.caption);
        EXPECT_EQ(dialogs.messages()[0].icon, c.icon);
        EXPECT_EQ(dialogs.messages()[0].buttons, MessageButtons::Ok);
        EXPECT_TRUE(dialogs.saveRequests().empty());
        EXPECT_TRUE(modalOpened.isEmpty()) << modalOpened.toStdString();
    }

    dialogs.clear();
    // A row is selected, so the two entries that follow have a row to act on, and still they show
    // nothing and change nothing.
    clickRow(0);
    chooseItem(QStringLiteral("赞一下"));
    chooseItem(QStringLiteral("查看本用户信息"));
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_TRUE(dialogs.saveRequests().empty());
    EXPECT_EQ(ids(), (QStringList{"1", "2", "3"}));
}

TEST_F(MainWindowTest, HeaderClickDoesNotReorder)
{
    openWindow();
    QHeaderView* header = list()->horizontalHeader();
    // Clicks the title, ID, then title header again; on a sorting header the repeated click would
    // reverse the order, so each check shows the order did not change.
    for (int column : {2, 0, 2}) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
        EXPECT_EQ(ids(), (QStringList{"1", "2", "3"}));
    }
}

TEST_F(MainWindowTest, DownloadFetchesTheFileAndRaisesTheCountInTheCatalogueOnly)
{
    openWindow();
    logIn();
    // A non-ASCII file name exercises the path's encoding, which is why it is read back through
    // QFile::encodeName.
    const QString destination = downloads.filePath(QStringLiteral("种子.torrent"));
    // Row index 1 is ID 2, so the file saved must be betaBytes.
    clickRow(1);
    dialogs.answerNextFileDialog(destination);
    chooseItem(QStringLiteral("下载"));

    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("下载完成！")});
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::None);
    ASSERT_EQ(dialogs.saveRequests().size(), 1u);
    const SaveFileRequest& request = dialogs.saveRequests()[0];
    EXPECT_EQ(request.initialFolder, desktop());
    EXPECT_EQ(request.initialFile, QString());
    EXPECT_EQ(request.filter, QStringLiteral("所有文件 (*)"));   // "*.*" would hide names without a dot
    EXPECT_EQ(request.defaultSuffix, QStringLiteral("torrent"));
    EXPECT_EQ(readFileBytes(QFile::encodeName(destination).toStdString()), betaBytes);
    // The table's count rises from 41 to 42.
    EXPECT_EQ(admin.value("SELECT donlowd FROM dunmerecat.sql_new WHERE ID=2"), "42");
    EXPECT_EQ(cell(1, 5), QStringLiteral("41"));   // the list keeps its count until a refresh

    // The confirmed path is offered next time; a cancel then stops without a message or a count.
    const auto before = counts();
    clickRow(0);
    dialogs.clear();
    // Unlike a cancel with no row selected, which reports failure, a cancel with a row selected
    // shows nothing.
    dialogs.answerNextFileDialog(std::nullopt);
    chooseItem(QStringLiteral("下载"));
    ASSERT_EQ(dialogs.saveRequests().size(), 1u);
    // The path confirmed before is offered as the initial file.
    EXPECT_EQ(dialogs.saveRequests()[0].initialFile, destination);
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_EQ(counts(), before);
    // The cancel left the earlier file untouched.
    EXPECT_EQ(readFileBytes(QFile::encodeName(destination).toStdString()), betaBytes);

    control<QPushButton>("按钮6")->click();
    // Only a refresh shows the table's new count of 42.
    EXPECT_EQ(cell(1, 5), QStringLiteral("42"));
}

TEST_F(MainWindowTest, FailedDownloadsChangeNoCount)
{
    // row -1 selects nothing; row 2 is the seed whose file SetUp removed from the server.
    struct Case { const char* name; int row; bool confirm; };
    const std::vector<Case> cases = {
        {"no row selected", -1, true},
        {"no row selected, dialog cancelled", -1, false},
        {"file missing on the server", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh window, so the selection and the remembered save path do not
        // carry over from the case before.
        openWindow();
        logIn();
        const auto before = counts();
        if (c.row >= 0)
            clickRow(c.row);
        const QString destination = downloads.filePath(QString::fromUtf8(c.name) + ".torrent");
        dialogs.clear();
        // Confirmed cases answer with a path in the temporary folder; the others cancel.
        dialogs.answerNextFileDialog(c.confirm ? std::optional<QString>(destination) : std::nullopt);
        chooseItem(QStringLiteral("下载"));

        EXPECT_EQ(dialogs.saveRequests().size(), 1u);
        ASSERT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("下载失败，请重试！")});
        EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Error);
        EXPECT_EQ(counts(), before);
        // A failed download leaves no file at the destination.
        EXPECT_FALSE(QFile::exists(destination));
        // Destroys the window before the next openWindow replaces the access it refers to.
        window.reset();
    }
}

TEST_F(MainWindowTest, LogOut)
{
    // confirm holds the answer scripted for the log-out question, or nothing where no question is
    // expected; loggedInAfter is the state expected once the click is handled.
    struct Case { const char* name; bool loggedIn; std::optional<bool> confirm; QStringList messages; bool loggedInAfter; };
    const std::vector<Case> cases = {
        {"not logged in", false, std::nullopt, {"对不起，您还未登录"}, false},
        {"cancelled", true, false, {"确认要退出当前账号吗？"}, true},
        {"confirmed", true, true, {"确认要退出当前账号吗？", "退出成功"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openWindow();
        if (c.loggedIn) {
            logIn();
            // A status text that the cancelled case must leave unchanged.
            window->setStatusText(QStringLiteral("欢迎 tester"));
        }
        const QString statusBefore = control<QLabel>("标签2")->text();
        dialogs.clear();
        if (c.confirm)
            dialogs.answerNextConfirmation(*c.confirm);
        QStringList statusWhenShown;
        QList<bool> logInShownWhenShown;
        // Runs as each message is shown, recording the status label and the log-in button's
        // visibility at that moment.
        dialogs.onMessage = [&] {
            statusWhenShown << control<QLabel>("标签2")->text();
            logInShownWhenShown << control<QPushButton>("按钮4")->isVisible();
        };
        control<QPushButton>("按钮5")->click();
        dialogs.onMessage = nullptr;

        EXPECT_EQ(dialogs.messageTexts(), c.messages);
        EXPECT_EQ(session->loggedIn, c.loggedInAfter);
        EXPECT_EQ(control<QLabel>("标签2")->text(), c.loggedInAfter ? statusBefore : QStringLiteral("尚未登录！"));
        EXPECT_EQ(control<QPushButton>("按钮4")->isVisible(), !c.loggedInAfter);
        // Only the confirmed case asks the question and then reports success.
        if (c.confirm.value_or(false)) {
            EXPECT_EQ(dialogs.messages()[0].caption, QStringLiteral("提示"));
            EXPECT_EQ(dialogs.messages()[0].buttons, MessageButtons::OkCancel);
            EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::None);
            // Index 1 is the second message; the status was already reset when it appeared.
            EXPECT_EQ(statusWhenShown.value(1), QStringLiteral("尚未登录！"));   // before "退出成功"
            // A default of true makes a missing second message fail this check too.
            EXPECT_EQ(logInShownWhenShown.value(1, true), false);             // shown only after it
        }
        window.reset();
    }
}

TEST_F(MainWindowTest, LogInAndUploadButtonsOpenTheirWindowsModal)
{
    openWindow();
    // The log-in window has its own task bar entry: a plain window with no parent, transient
    // for none. The upload window is a dialog over the main window.
    struct Case { const char* button; bool loggedIn; const char* opened; bool ownTaskBarEntry; };
    // The log-in button is pressed logged out and the upload button logged in, since the test
    // expects the upload window to open only for a logged-in session.
    for (const Case& c : {Case{"按钮4", false, "farrowlind::LoginWindow", true},
                          Case{"按钮1", true, "farrowlind::UploadWindow", false}}) {
        SCOPED_TRACE(c.button);
        session->loggedIn = c.loggedIn;
        QString opened;
        bool modal = false;
        // Starts as the opposite of the expected value, so a callback that never ran fails the
        // check.
        bool ownTaskBarEntry = !c.ownTaskBarEntry;
        whenFound(activeModal, [&](QWidget* dialog) {
            opened = dialog->metaObject()->className();
            modal = dialog->windowModality() == Qt::ApplicationModal;
            const QWindow* handle = dialog->windowHandle();
            // A top-level window with no parent widget and no transient parent counts as having
            // its own task bar entry.
            ownTaskBarEntry = dialog->windowType() == Qt::Window && !dialog->parentWidget()
                              && handle && !handle->transientParent();
            if (!c.ownTaskBarEntry) {
                EXPECT_EQ(dialog->parentWidget(), window.get());
            }
            // The main window takes no input meanwhile: 注销 would answer with a message.
            clickThroughWindowSystem(control<QPushButton>("按钮5"));
            dialog->close();
        });
        control<QPushButton>(c.button)->click();
        EXPECT_EQ(opened, QString::fromUtf8(c.opened));
        EXPECT_TRUE(modal);
        EXPECT_EQ(ownTaskBarEntry, c.ownTaskBarEntry);
        EXPECT_TRUE(dialogs.messages().empty());
    }
    // With no modal window open the same click gets through.
    session->loggedIn = false;
    // Logged out with no modal window open, the same window-system click reaches the button and
    // produces the not-logged-in message.
    clickThroughWindowSystem(control<QPushButton>("按钮5"));
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("对不起，您还未登录")});
}

TEST_F(MainWindowTest, MagnetTabShowsItsMessageAndGoesBackToTheSeedTab)
{
    openWindow();
    auto* tabs = control<QTabWidget>("选择夹1");
    bool seedsInView = false;
    int tabWhenShown = -1;
    // Records, while the message is shown, which tab is current and whether the list is visible.
    dialogs.onMessage = [&] {
        seedsInView = list()->isVisible();
        tabWhenShown = tabs->currentIndex();
    };
    // Clicks the centre of the second tab on the tab bar, as a user does.
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    dialogs.onMessage = nullptr;

    ASSERT_EQ(dialogs.messages().size(), 1u);   // going back did not run the handler again
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("敬请期待本功能开放！如需发布磁链接可以先将磁链接转换成种子再发布\r\n详细转换方法请百度磁力链接转换种子"));
    EXPECT_EQ(dialogs.messages()[0].caption, QStringLiteral("帮助"));
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Warning);
    // The message appears while the second tab is current; the window switches back to the first
    // tab only after it.
    EXPECT_EQ(tabWhenShown, 1);
    // The list is still reported visible while the second tab is current.
    EXPECT_TRUE(seedsInView);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_TRUE(list()->isVisible());
}

TEST_F(MainWindowTest, ClockLabelShowsTheTimeFromTheFirstTick)
{
    openWindow();
    auto* clock = control<QLabel>("时间标签");
    EXPECT_EQ(clock->text(), QStringLiteral("获取时间中......"));
    // The label keeps its placeholder until the first timer tick; the test waits up to 5000 ms for
    // it to change.
    QTRY_VERIFY_WITH_TIMEOUT(clock->text() != QStringLiteral("获取时间中......"), 5000);
    // Only the year prefix is checked, since the rest changes every second.
    EXPECT_TRUE(clock->text().startsWith(QString::number(QDate::currentDate().year()) + QStringLiteral("年")));
}

TEST(ClockText, LeavesOutTrailingZeroParts)
{
    // Trailing zero parts are left out, but zeros before a non-zero part stay: 0:00:05 gives
    // 0时0分5秒 and 23:00:59 gives 23时0分59秒, while midnight gives the date alone.
    const struct { QDateTime moment; QString text; } cases[] = {
        {{QDate(2014, 10, 29), QTime(15, 3, 7)}, QStringLiteral("2014年10月29日15时3分7秒")},
        {{QDate(2014, 10, 29), QTime(15, 3, 0)}, QStringLiteral("2014年10月29日15时3分")},
        {{QDate(2014, 10, 29), QTime(15, 0, 0)}, QStringLiteral("2014年10月29日15时")},
        {{QDate(2014, 10, 29), QTime(0, 0, 5)}, QStringLiteral("2014年10月29日0时0分5秒")},
        {{QDate(2014, 10, 29), QTime(0, 0, 0)}, QStringLiteral("2014年10月29日")},
        {{QDate(2015, 3, 5), QTime(9, 8, 7)}, QStringLiteral("2015年3月5日9时8分7秒")},
        {{QDate(2015, 3, 5), QTime(23, 0, 59)}, QStringLiteral("2015年3月5日23时0分59秒")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clockText(c.moment), c.text) << c.moment.toString(Qt::ISODate).toStdString();
}

TEST_F(MainWindowTest, CtrlFOpensTheFindBarInsideTheListAndEscClosesItBeforeTheWindow)
{
    openWindow();
    activate();
    EXPECT_FALSE(findBar()->isVisible());
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(findBar()->isVisible());
    EXPECT_TRUE(findBox()->hasFocus());
    // The count reads shown rows over total rows; with nothing typed all 3 of 3 show.
    EXPECT_EQ(findCount(), QStringLiteral("3 / 3"));

    // Along the list's bottom edge, inside it, below the last row; the list stays in place.
    auto* tabs = control<QTabWidget>("选择夹1");
    // The list keeps its designed geometry while the bar is open.
    EXPECT_EQ(QRect(list()->mapTo(tabs, QPoint(0, 0)), list()->size()), QRect(3, 64, 581, 232));
    // The bar's rectangle in the list's own coordinates, found by subtracting the list's origin
    // from the bar's, both mapped into the tab widget.
    const QRect bar(findBar()->mapTo(tabs, QPoint(0, 0)) - list()->mapTo(tabs, QPoint(0, 0)), findBar()->size());
    EXPECT_TRUE(list()->rect().contains(bar)) << bar.y() << "+" << bar.height();
    EXPECT_GT(bar.top(), list()->height() / 2);
    // The viewport ends above the bar, so no row is drawn under it.
    EXPECT_LT(list()->viewport()->geometry().bottom(), bar.top());

    // Typed text filters as it grows, and shrinking it brings rows back.
    struct Case { QString typed; QStringList shown; QString count; };
    // Each case types into a cleared box; the count's total stays 3 because nothing is hidden.
    const std::vector<Case> cases = {
        {"种子", {"1", "2", "3"}, "3 / 3"},
        {"A", {"2"}, "1 / 3"},                   // "a 甲种子", in either case
        {"Ｂ", {"1"}, "1 / 3"},                  // full-width against "b 乙种子"
        {"b 乙种", {"1"}, "1 / 3"},
        {"李四", {"2"}, "1 / 3"},                // the uploader
        {"丁", {}, "0 / 3"},
        {"", {"1", "2", "3"}, "3 / 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        findBox()->clear();
        typeText(findBox(), c.typed);
        // The box holds the typed text as entered, full-width characters included.
        EXPECT_EQ(findBox()->text(), c.typed);
        EXPECT_EQ(ids(), c.shown);
        EXPECT_EQ(findCount(), c.count);
    }
    // Typing one more character then deleting it brings back the match-all state.
    typeText(findBox(), QStringLiteral("a"));
    QTest::keyClick(findBox(), Qt::Key_Backspace);
    EXPECT_EQ(ids(), (QStringList{"1", "2", "3"}));
    // A text GBK cannot hold (the box refuses to take it from the keyboard) holds no row.
    findBox()->setText(QStringLiteral("乙\U0001F600"));
    EXPECT_EQ(ids(), QStringList{});

    // Esc in the bar closes the bar and shows every row again; the window stays open.
    QTest::keyClick(findBox(), Qt::Key_Escape);
    EXPECT_FALSE(findBar()->isVisible());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(ids(), (QStringList{"1", "2", "3"}));
    // Closing the bar gives focus back to the list.
    EXPECT_TRUE(list()->hasFocus());

    // Opened again, it filters by its text again; Esc elsewhere in the window closes it too.
    findBox()->setText(QStringLiteral("甲"));
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(ids(), QStringList{"2"});
    list()->setFocus();
    // Esc pressed on the list, not on the box, still closes the bar first.
    QTest::keyClick(list(), Qt::Key_Escape);
    EXPECT_FALSE(findBar()->isVisible());
    EXPECT_TRUE(window->isVisible());

    // With the bar closed, Esc closes the window.
    QTest::keyClick(list(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(dialogs.messages().empty());
}

// As a user presses the keys: each one through the application to the focused control, from the
// platform's window or sent to the focused control. Esc first closes the bar and brings every row
// back; only then does it close the window.
TEST_F(MainWindowTest, EscPressedInTheFindBarClosesTheBarAndOnlyThenTheWindow)
{
    // A key, or with `typed` a character's key as the keyboard gives it.
    using Press = std::function<void(MainWindow&, Qt::Key, Qt::KeyboardModifiers, char typed)>;
    // Two ways to deliver keys, each run with two layouts, so the body runs four times, each on a
    // fresh window.
    const struct {
        const char* how;
        Press press;
    } ways[] = {
        {"through the window system",
         [](MainWindow& shown, Qt::Key key, Qt::KeyboardModifiers modifiers, char typed) {
             // A non-zero typed character is sent through the character overload; zero falls
             // through to the key code.
             if (typed)
                 return QTest::keyClick(shown.windowHandle(), typed, modifiers);
             QTest::keyClick(shown.windowHandle(), key, modifiers);
         }},
        {"to the focused control",
         [](MainWindow&, Qt::Key key, Qt::KeyboardModifiers modifiers, char typed) {
             if (typed)
                 return QTest::keyClick(QApplication::focusWidget(), typed, modifiers);
             QTest::keyClick(QApplication::focusWidget(), key, modifiers);
         }},
    };
    // What the keyboard reports beside Esc itself: nothing, or that a second layout is active
    // (as with an input method's layout), which shortcuts disregard.
    const Qt::KeyboardModifiers layouts[] = {Qt::NoModifier, Qt::GroupSwitchModifier};
    for (const auto& way : ways)
      for (const Qt::KeyboardModifiers layout : layouts) {
        SCOPED_TRACE(way.how);
        SCOPED_TRACE(layout == Qt::NoModifier ? "first layout" : "another layout");
        openWindow();
        activate();
        // Ctrl+F is sent as a key code, with typed set to zero.
        way.press(*window, Qt::Key_F, Qt::ControlModifier, 0);
        ASSERT_TRUE(findBar()->isVisible());
        ASSERT_EQ(QApplication::focusWidget(), findBox());
        for (const char letter : {'a', ' ', 'x'})
            way.press(*window, Qt::Key_unknown, Qt::NoModifier, letter);
        // "a x" matches no title or uploader, so the list is empty before Esc.
        EXPECT_EQ(findBox()->text(), QStringLiteral("a x"));
        EXPECT_EQ(ids(), QStringList{});

        // The first Esc carries the layout modifier and must close only the bar, emptying the
        // filter.
        way.press(*window, Qt::Key_Escape, layout, 0);
        EXPECT_FALSE(findBar()->isVisible());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(ids(), (QStringList{"1", "2", "3"}));
        EXPECT_EQ(QApplication::focusWidget(), list());

        // The second Esc, with no modifier, closes the window itself.
        way.press(*window, Qt::Key_Escape, Qt::NoModifier, 0);
        EXPECT_FALSE(window->isVisible());
        EXPECT_TRUE(dialogs.messages().empty());
        // Destroys the window before the next openWindow replaces the access it refers to.
        window.reset();
      }
}

TEST_F(MainWindowTest, WithTheFindBarOpenTheLastRowOfAFullListScrolledDownShowsAboveIt)
{
    // Forty extra rows, 43 in all, so the list scrolls.
    admin.run("INSERT INTO dunmerecat.sql_new (`title`, `text`) SELECT CONCAT('t', seq), 'd' FROM seq_1_to_40");
    openWindow();
    activate();
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(findBar()->isVisible());
    list()->scrollToBottom();
    // Lets pending layout and scroll events run before positions are measured.
    QApplication::processEvents();

    const int last = list()->model()->rowCount() - 1;
    // 3 fixtures plus 40 rows gives a last index of 42.
    ASSERT_EQ(last, 42);
    const QRect lastRow = list()->visualRect(list()->model()->index(last, 0));
    EXPECT_TRUE(list()->viewport()->rect().contains(lastRow)) << lastRow.y() << "+" << lastRow.height();
    const int rowBottom = list()->viewport()->mapTo(window.get(), lastRow.bottomLeft()).y();
    const int barTop = findBar()->mapTo(window.get(), QPoint(0, 0)).y();
    // Compared in window coordinates: the last row's bottom must lie above the bar's top.
    EXPECT_LT(rowBottom, barTop);
    // The bar shows where it lies: nothing of the page is above it.
    EXPECT_EQ(window->childAt(findBar()->mapTo(window.get(), QPoint(1, 1))), findBar());
}

TEST_F(MainWindowTest, DownloadAndHideActOnTheFilteredRows)
{
    openWindow();
    activate();
    logIn();
    // Matches the second seed by its uploader, leaving only ID 2.
    find(QStringLiteral("李四"));
    ASSERT_EQ(ids(), QStringList{"2"});
    const QString destination = downloads.filePath(QStringLiteral("found.torrent"));
    // Visible row 0 is ID 2, so the download must fetch the second seed and raise only its count.
    clickRow(0);
    dialogs.answerNextFileDialog(destination);
    chooseItem(QStringLiteral("下载"));
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("下载完成！")});
    EXPECT_EQ(readFileBytes(QFile::encodeName(destination).toStdString()), betaBytes);
    EXPECT_EQ(admin.value("SELECT donlowd FROM dunmerecat.sql_new WHERE ID=2"), "42");
    // ID 1's count stays at 5.
    EXPECT_EQ(admin.value("SELECT donlowd FROM dunmerecat.sql_new WHERE ID=1"), "5");

    // The hidden row stays hidden under any other text, and once the bar is closed.
    find(QStringLiteral("乙"));
    ASSERT_EQ(ids(), QStringList{"1"});
    clickRow(0);
    // Hides ID 1, so the total drops from 3 to 2 and the count reads 0 / 2.
    chooseItem(QStringLiteral("屏蔽"));
    EXPECT_EQ(ids(), QStringList{});
    EXPECT_EQ(findCount(), QStringLiteral("0 / 2"));
    findBox()->setText(QStringLiteral("种子"));
    // The hidden ID 1 stays out even though its title matches.
    EXPECT_EQ(ids(), (QStringList{"2", "3"}));
    EXPECT_EQ(findCount(), QStringLiteral("2 / 2"));
    QTest::keyClick(findBox(), Qt::Key_Escape);
    EXPECT_EQ(ids(), (QStringList{"2", "3"}));
    // Hiding never deletes; the table still has 3 rows.
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.sql_new"), "3");
}

TEST_F(MainWindowTest, RefreshKeepsTheFindTextAndFiltersTheNewRows)
{
    openWindow();
    activate();
    // The full-width letter matches the title of ID 3.
    find(QStringLiteral("ｃ"));
    ASSERT_EQ(ids(), QStringList{"3"});
    // The first new row (ID 4) matches through its uploader; the second (ID 5) matches through
    // neither field.
    admin.run("INSERT INTO dunmerecat.sql_new (`username`, `title`) VALUES ('Carol', 'late')");
    admin.run("INSERT INTO dunmerecat.sql_new (`username`, `title`) VALUES ('x', 'later')");
    control<QPushButton>("按钮6")->click();
    EXPECT_TRUE(findBar()->isVisible());
    EXPECT_EQ(findBox()->text(), QStringLiteral("ｃ"));
    EXPECT_EQ(ids(), (QStringList{"3", "4"}));
    // Two of the five rows now listed match.
    EXPECT_EQ(findCount(), QStringLiteral("2 / 5"));
    EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(MainWindowTest, EscClosesTheWindowAndBothConnections)
{
    openWindow();
    logIn();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(dialogs.messages().empty());
    // Closing the window also ends the session's database connection and disconnects the store.
    EXPECT_FALSE(session->db.isConnected());
    EXPECT_FALSE(store->isConnected());
}

} // namespace
