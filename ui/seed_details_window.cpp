#include "ui/seed_details_window.h"

#include "core/seed_cache.h"
#include "ui/background_step.h"
#include "ui/form_controls.h"
#include "ui/gbk_codec.h"
#include "ui/link_problem_message.h"
#include "ui/seed_file_tree_model.h"
#include "ui/transfer_progress.h"
#include "ui/window_frame.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>

namespace farrowlind {
namespace {

const QSize designedOuterSize(640, 660);

QLineEdit* readOnlyField(QWidget* parent, const QString& name)
{
    // The field is read-only; its cursor is moved to the start so a long value shows its
    // beginning.
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setReadOnly(true);
    field->setCursorPosition(0);
    return field;
}

QPlainTextEdit* readOnlyText(QWidget* parent, const QString& name, int lines)
{
    // Tab moves focus on instead of typing a tab, keeping keyboard navigation through the form.
    auto* box = new QPlainTextEdit(parent);
    box->setObjectName(name);
    box->setReadOnly(true);
    box->setTabChangesFocus(true);
    // Height is whole lines plus a margin: with a line spacing of 16 and 3 lines the box is 58
    // pixels high.
    box->setFixedHeight(box->fontMetrics().lineSpacing() * lines + 10);
    return box;
}

// A row of the form: its label names the control for screen readers.
void addRow(QFormLayout* form, const QString& labelText, QWidget* control)
{
    auto* label = new QLabel(labelText, control->parentWidget());
    label->setTextFormat(Qt::PlainText);
    form->addRow(label, control);
    nameByLabel(label, control);
}

// The catalogue keeps line breaks as CR LF; the box shows them as line breaks.
QString multiLine(const GbkText& bytes)
{
    QString text = fromGbk(bytes);
    // Only CR LF pairs are replaced: "a\r\nb" becomes "a\nb", while a lone CR is left as it is.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

QString totalSizeText(std::uint64_t bytes)
{
    // The short size from sizeText followed by the exact byte count, which %L groups by the
    // locale, e.g. 1234567 as 1,234,567 in an English locale.
    return QStringLiteral("%1（%L2 字节）").arg(SeedFileTreeModel::sizeText(bytes)).arg(bytes);
}

QString piecesText(const TorrentInfo& info)
{
    return QStringLiteral("%1 × %L2 块")
        .arg(SeedFileTreeModel::sizeText(static_cast<std::uint64_t>(info.pieceSize)))
        .arg(info.pieceCount);
}

QString dateText(std::int64_t seconds)
{
    // Zero or a negative time is treated as no date given; any other value is shown in local time.
    if (seconds <= 0)
        return QStringLiteral("未注明");
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString orNone(const std::string& text)
{
    return text.empty() ? QStringLiteral("无") : QString::fromStdString(text);
}

QString thanksText(const SeedThanksState& thanks)
{
    // A count that could not be read is shown as such rather than as zero.
    if (!thanks.known)
        return QStringLiteral("未能读取");
    const QString count = QString::number(thanks.count);
    // With a count of 5 that the user has already thanked, this gives the 5 followed by the note
    // in brackets; otherwise just 5.
    return thanks.thanked ? QStringLiteral("%1（您已赞过）").arg(count) : count;
}

} // namespace

// The lines that stand in for the contents when there is no seed file, when it cannot be parsed,
// or when reading it was cancelled.
const QString SeedDetailsWindow::missingText = QStringLiteral("种子文件缺失，无法显示种子内容");
const QString SeedDetailsWindow::notTorrentText = QStringLiteral("这不是有效的种子文件，无法显示种子内容");
const QString SeedDetailsWindow::cancelledText = QStringLiteral("已取消读取种子内容");

SeedDetailsWindow::SeedDetailsWindow(CatalogueAccess& access, SeedRowFields row,
                                     std::function<void()> download, QWidget* parent)
    : QDialog(parent)
    , access_(access)
    , row_(std::move(row))
    , download_(std::move(download))
{
    setWindowTitle(QStringLiteral("种子详情"));
    // Sized once to the fixed outer size with only a close button, and given no task bar entry of
    // its own.
    applyFixedFrame(this, designedOuterSize, CaptionButtons::CloseOnly, TaskBarEntry::None);
    buildControls();
}

SeedDetailsWindow::~SeedDetailsWindow() = default;

// One form for the row and the contents, so that their fields line up; the contents' rows and
// the line that stands in for them are shown in turn.
void SeedDetailsWindow::buildControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    form_ = new QFormLayout;
    form_->setLabelAlignment(Qt::AlignLeft);
    form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form_->setVerticalSpacing(4);
    layout->addLayout(form_, 1);

    // The values are references into row_, which lives as long as this window, so they are read
    // while the rows are being built.
    const struct {
        const char* name;
        QString label;
        const GbkText& value;
    } rowFields[] = {
        {"标题框", QStringLiteral("种子标题："), row_.title},
        {"上传者框", QStringLiteral("上传者："), row_.username},
        {"上传日期框", QStringLiteral("上传日期："), row_.time},
        {"下载次数框", QStringLiteral("下载次数："), row_.donlowd},
    };
    for (const auto& f : rowFields) {
        QLineEdit* field = readOnlyField(this, QString::fromUtf8(f.name));
        field->setText(fromGbk(f.value));
        field->setCursorPosition(0);
        addRow(form_, f.label, field);
    }
    // Only where the catalogue offers thanks: elsewhere the window stays as it always was.
    thanksField_ = readOnlyField(this, QStringLiteral("赞数框"));
    addRow(form_, QStringLiteral("赞："), thanksField_);
    // The row is built either way, so the row numbers below stay the same whether or not thanks
    // are offered.
    form_->setRowVisible(thanksField_, access_.communityFeatures().thanks);
    descriptionBox_ = readOnlyText(this, QStringLiteral("描述框"), 3);
    addRow(form_, QStringLiteral("种子描述："), descriptionBox_);

    auto* contentsHeading = new QLabel(QStringLiteral("种子内容"), this);
    contentsHeading->setObjectName(QStringLiteral("内容标题"));
    QFont bold = contentsHeading->font();
    bold.setBold(true);
    contentsHeading->setFont(bold);
    form_->addRow(contentsHeading);

    contentsLine_ = new QLabel(this);
    contentsLine_->setObjectName(QStringLiteral("内容提示"));
    contentsLine_->setTextFormat(Qt::PlainText);
    // One line, never wrapped: a wrapping label asks the form for height-for-width, which the
    // form miscounts once some of its rows are hidden.
    contentsLine_->setAccessibleName(QStringLiteral("种子内容"));
    contentsLine_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    contentsLine_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);   // in the contents' place
    form_->addRow(contentsLine_);
    lineRow_ = form_->rowCount() - 1;
    form_->setRowVisible(lineRow_, false);

    // Every row added from here on is a contents row that showContents shows or hides together, so
    // any new row meant to stay visible must be added before this point.
    firstContentsRow_ = form_->rowCount();
    const struct {
        Field field;
        const char* name;
        QString label;
    } contentFields[] = {
        {Name, "名称框", QStringLiteral("名称：")},
        {TotalSize, "总大小框", QStringLiteral("总大小：")},
        {Pieces, "分块框", QStringLiteral("分块：")},
        {HashV1, "散列v1框", QStringLiteral("信息散列 v1：")},
        {HashV2, "散列v2框", QStringLiteral("信息散列 v2：")},
        {Private, "私有框", QStringLiteral("私有种子：")},
        {Comment, "注释框", QStringLiteral("注释：")},
        {Creator, "制作工具框", QStringLiteral("制作工具：")},
        {Created, "制作日期框", QStringLiteral("制作日期：")},
    };
    // fields_ is indexed by Field, and showContents fills it from an array in the same Name to
    // Created order, so the two lists must keep matching orders.
    for (const auto& f : contentFields) {
        fields_[f.field] = readOnlyField(this, QString::fromUtf8(f.name));
        addRow(form_, f.label, fields_[f.field]);
    }
    // Hashes are read digit by digit: a fixed-width font shows all 64 of a v2 hash.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fields_[HashV1]->setFont(fixed);
    fields_[HashV2]->setFont(fixed);
    trackersBox_ = readOnlyText(this, QStringLiteral("服务器框"), 2);
    trackersBox_->setLineWrapMode(QPlainTextEdit::NoWrap);
    addRow(form_, QStringLiteral("Tracker："), trackersBox_);

    fileModel_ = new SeedFileTreeModel(this);
    fileTree_ = new QTreeView(this);
    fileTree_->setObjectName(QStringLiteral("文件列表"));
    fileTree_->setModel(fileModel_);
    fileTree_->setUniformRowHeights(true);
    fileTree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fileTree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    fileTree_->header()->setStretchLastSection(false);
    // The name column takes the spare width while the size column stays 90 pixels wide.
    fileTree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    fileTree_->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    fileTree_->header()->resizeSection(1, 90);
    addRow(form_, QStringLiteral("文件："), fileTree_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    copyButton_ = addButton(this, QStringLiteral("复制磁链接按钮"), QStringLiteral("复制磁链接"), {});
    copyButton_->setMinimumWidth(96);
    // Kept off until showContents has a parsed seed; the button is placed by the layout, hence the
    // empty rectangle.
    copyButton_->setEnabled(false);
    QPushButton* downloadButton = addButton(this, QStringLiteral("下载按钮"), QStringLiteral("下载"), {});
    downloadButton->setMinimumWidth(80);
    buttons->addWidget(copyButton_);
    buttons->addWidget(downloadButton);
    layout->addLayout(buttons);

    connect(copyButton_, &QPushButton::clicked, this, &SeedDetailsWindow::onCopyMagnetLink);
    connect(downloadButton, &QPushButton::clicked, this, &SeedDetailsWindow::onDownload);
}

void SeedDetailsWindow::showAndWait()
{
    // Shown before loading so the background steps run over a visible window; exec then takes over
    // the same modality.
    setWindowModality(Qt::ApplicationModal);
    show();
    load();
    loaded_ = true;
    // Closed while a step ran: it stays closed.
    if (isVisible())
        exec();
}

void SeedDetailsWindow::load()
{
    const StepOutcome<SeedLookup> lookup = runStep(this, [&] { return access_.findSeed(row_.id); });
    if (lookup.end != StepEnd::Finished)
        return;
    // The description is shown even when the seed was not found.
    showDescription(lookup.result.description);
    if (lookup.result.found)
        showThanks();
    if (!lookup.result.found) {
        const QString problem = linkProblemText(access_.lastProblem());
        // The link problem explains a failed lookup when there is one; an empty problem text falls
        // back to the missing-file line.
        showContents(std::nullopt, problem.isEmpty() ? missingText : problem);
        return;
    }

    bool cancelled = false;
    const std::optional<std::string> bytes = fetchSeedFile(lookup.result, cancelled);
    if (!bytes) {
        // A cancel or a closed window shows the cancelled line, any other failure the missing-file
        // line.
        showContents(std::nullopt, cancelled ? cancelledText : missingText);
        return;
    }
    const StepOutcome<std::optional<TorrentInfo>> contents =
        runStep(this, [&] { return readTorrent(*bytes); });
    // A seed file that readTorrent cannot parse gives no contents, so the not-a-torrent line is
    // shown in their place.
    if (contents.end == StepEnd::Finished)
        showContents(contents.result, notTorrentText);
}

void SeedDetailsWindow::showThanks()
{
    // With thanks not offered the row stays hidden and nothing is read.
    if (!access_.communityFeatures().thanks)
        return;
    const StepOutcome<SeedThanksState> read = runStep(this, [&] { return access_.seedThanks(row_.id); });
    if (read.end == StepEnd::Finished)
        thanksField_->setText(thanksText(read.result));
}

// The seed file as the cache keeps it, by its stored name and its listed size; fetched only
// when it is not kept yet, as a transfer the user can follow and cancel. A window closed
// meanwhile counts as a cancel: nothing more is fetched.
std::optional<std::string> SeedDetailsWindow::fetchSeedFile(const SeedLookup& lookup, bool& cancelled)
{
    const GbkText& storedName = lookup.fileName;
    const std::size_t limit = SeedFileStore::maxDownloadBytes;
    // Starts as true so that any step ended early, including by a closed window, reports a cancel;
    // it is cleared only once the file is kept or the transfer has ended without a cancel.
    cancelled = true;
    // Without a cache folder of the user's, one of this window's own serves this once.
    QTemporaryDir scratch;
    SeedCache cache = SeedCache::fromEnvironment();
    const StepOutcome<bool> prepared = runStep(this, [&] { return cache.prepare(); });
    if (prepared.end != StepEnd::Finished)
        return std::nullopt;
    // When the user's cache cannot be prepared, the cache is moved into the scratch folder for
    // this call.
    if (!prepared.result)
        cache = SeedCache(QFile::encodeName(scratch.path()).toStdString());
    // Used twice: first to find a kept copy, then to read the copy the transfer has just written.
    const auto readKept = [&] { return cache.read(storedName, row_.dx, limit); };
    StepOutcome<std::optional<std::string>> kept = runStep(this, readKept);
    if (kept.end != StepEnd::Finished)
        return std::nullopt;
    // A kept copy means no transfer at all.
    if (kept.result) {
        cancelled = false;
        return std::move(kept.result);
    }
    const LocalPath destination = cache.entryPath(storedName, row_.dx);
    const StepOutcome<TransferOutcome> fetched = runTransfer(
        this, fromGbk(storedName), [&](const TransferProgress& progress, const TransferCommitted&) {
            return access_.fetchSeedFile(row_.id, lookup, destination, progress);
        });
    // A closed window or a cancelled transfer returns with cancelled still true.
    if (fetched.end != StepEnd::Finished || fetched.result == TransferOutcome::Cancelled)
        return std::nullopt;
    cancelled = false;
    // A transfer that ended neither done nor cancelled counts as a failure, not a cancel, so the
    // missing-file line is shown.
    if (fetched.result != TransferOutcome::Done)
        return std::nullopt;
    StepOutcome<std::optional<std::string>> read = runStep(this, readKept);
    return std::move(read.result);
}

void SeedDetailsWindow::showDescription(const GbkText& description)
{
    descriptionBox_->setPlainText(multiLine(description));
}

void SeedDetailsWindow::showContents(const std::optional<TorrentInfo>& contents, const QString& missingLine)
{
    for (int row = firstContentsRow_; row < form_->rowCount(); ++row)
        form_->setRowVisible(row, contents.has_value());
    form_->setRowVisible(lineRow_, !contents);
    copyButton_->setEnabled(contents.has_value());
    if (!contents) {
        contentsLine_->setText(missingLine);
        // Clearing the link and the file list leaves nothing from an earlier seed behind.
        magnetLink_.clear();
        fileModel_->setFiles({});
        return;
    }
    const TorrentInfo& info = *contents;
    const QString values[FieldCount] = {
        fromGbk(info.name),
        totalSizeText(info.totalSize),
        piecesText(info),
        orNone(info.infoHashV1),
        orNone(info.infoHashV2),
        info.isPrivate ? QStringLiteral("是") : QStringLiteral("否"),
        fromGbk(info.comment),
        fromGbk(info.creator),
        dateText(info.creationDate),
    };
    for (int f = 0; f < FieldCount; ++f) {
        fields_[f]->setText(values[f]);
        fields_[f]->setCursorPosition(0);
    }
    QStringList trackers;
    for (const std::string& tracker : info.trackers)
        trackers << QString::fromStdString(tracker);
    // A seed with no trackers shows a fixed "none" text rather than an empty box.
    trackersBox_->setPlainText(trackers.isEmpty() ? QStringLiteral("无") : trackers.join(u'\n'));
    fileModel_->setFiles(info.files);
    // A seed of several files opens at its folder; a single file is the one row.
    if (info.multiFile)
        fileTree_->expand(fileModel_->index(0, 0));
    magnetLink_ = info.magnetLink;
}

void SeedDetailsWindow::onCopyMagnetLink()
{
    // With no link, the clipboard is left untouched.
    if (!magnetLink_.empty())
        QApplication::clipboard()->setText(QString::fromStdString(magnetLink_));
}

void SeedDetailsWindow::onDownload()
{
    // With no callback given, the button does nothing.
    if (download_)
        download_();
}

} // namespace farrowlind
