#include "ui/upload_window.h"

#include "core/seed_catalogue.h"
#include "core/torrent_info.h"
#include "ui/background_step.h"
#include "ui/description_box.h"
#include "ui/form_controls.h"
#include "ui/gbk_codec.h"
#include "ui/link_problem_message.h"
#include "ui/transfer_progress.h"
#include "ui/user_dialogs.h"
#include "ui/window_frame.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

namespace farrowlind {
namespace {

const QSize designedOuterSize(290, 310);

const QString incompleteText = QStringLiteral("请将信息填写完整");
const QString noFileText = QStringLiteral("请选择上传的文件");
const QString tooLargeText = QStringLiteral("对不起，当前暂不支持大于1024KB的种子文件");
const QString notSeedText = QStringLiteral("这不是有效的种子文件，请重新选择");
const QString uploadFailedText = QStringLiteral("对不起，上传失败请重试");
const QString nameTakenText = QStringLiteral("对不起，服务器上已有同名的种子文件，请改名后再上传");
const QString alreadyPublishedText = QStringLiteral("该种子已经发布过了，请勿重复上传");
const QString uploadedText = QStringLiteral("上传成功，点击确认发布种子");
const QString publishedText = QStringLiteral("发布成功！");
const QString publishFailedText = QStringLiteral("对不起，发布失败，请联系软件作者！");

LocalPath localPathOf(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// The bare name as GBK. A folder outside GBK does not matter for it, so only when the whole
// path has no GBK form is the bare name converted alone; none when GBK cannot hold even that.
std::optional<GbkText> remoteNameOf(const QString& path)
{
    if (const auto wholePath = toGbk(path))
        return SeedFileStore::fileNameOf(*wholePath);
    return toGbk(QFileInfo(path).fileName());
}

// Read from the open file, so that what is checked is what is sent.
bool isTorrent(const LocalSeedFile& file)
{
    const std::optional<std::string> bytes = file.readAll();
    return bytes && readTorrent(*bytes).has_value();
}

} // namespace

UploadWindow::UploadWindow(CatalogueAccess& access, QWidget* parent)
    : QDialog(parent)
    , access_(access)
{
    setWindowTitle(QStringLiteral("种子上传"));
    applyFixedFrame(this, designedOuterSize, CaptionButtons::CloseOnly, TaskBarEntry::None);
    buildControls();
}

void UploadWindow::buildControls()
{
    QLabel* titleLabel = addFormLabel(this, QStringLiteral("标签2"), QStringLiteral("种子标题："), QRect(8, 11, 64, 24));

    titleBox_ = addTextBox(this, QStringLiteral("标题文本框"), QRect(73, 11, 200, 24));
    titleBox_->setMaxLength(SeedCatalogue::maxTitleChars);
    nameByLabel(titleLabel, titleBox_);

    QLabel* descriptionLabel = addFormLabel(this, QStringLiteral("标签5"), QStringLiteral("种子描述："), QRect(8, 41, 64, 24));

    QLabel* hint = addLabel(this, QStringLiteral("标签6"), QStringLiteral("描述请在%1字以内").arg(DescriptionBox::maxInputBytes), QRect(82, 49, 160, 16));
    QPalette red = hint->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    hint->setPalette(red);

    descriptionBox_ = new DescriptionBox(this);
    descriptionBox_->setObjectName(QStringLiteral("描述文本框"));
    descriptionBox_->setGeometry(8, 65, 264, 112);
    hideInactiveSelection(descriptionBox_);
    nameByLabel(descriptionLabel, descriptionBox_);
    descriptionBox_->setAccessibleDescription(hint->text());

    QPushButton* choose = addButton(this, QStringLiteral("按钮1"), QStringLiteral("选择种子文件"), QRect(7, 184, 104, 24));
    connect(choose, &QPushButton::clicked, this, &UploadWindow::onChooseSeedFile);

    chosenFileLabel_ = addLabel(this, QStringLiteral("标签1"), QStringLiteral("请选择文件"), QRect(10, 211, 272, 24));
    addLabel(this, QStringLiteral("标签3"), QStringLiteral("同样名称的文件请不要上传两次"), QRect(16, 247, 176, 24));

    QPushButton* upload = addButton(this, QStringLiteral("按钮2"), QStringLiteral("上传"), QRect(207, 247, 72, 24));
    connect(upload, &QPushButton::clicked, this, &UploadWindow::onUploadSeed);

    titleBox_->setFocus();
}

void UploadWindow::onChooseSeedFile()
{
    // Only emptiness counts: a text of blanks passes.
    if (titleBox_->text().isEmpty() || descriptionBox_->toPlainText().isEmpty()) {
        showMessage(this, incompleteText, defaultCaption, MessageIcon::Warning);
        return;
    }
    const std::optional<QString> path = askOpenFile(this, OpenFileRequest{chosenPath_});
    if (!path) {
        showMessage(this, noFileText, defaultCaption, MessageIcon::Error);
        return;
    }
    chosenPath_ = *path;
    chosenRemoteName_ = remoteNameOf(chosenPath_);
    chosenFileLabel_->setText(chosenPath_);
}

void UploadWindow::onUploadSeed()
{
    // Measured now, not when the file was chosen, and on the open file that is then sent: the
    // one size serves the limit, the transfer and the row. What cannot be sent passes the
    // limit and fails as a transfer.
    const LocalSeedFile file(localPathOf(chosenPath_));
    const std::int32_t sizeKb = file.isRegular() ? SeedCatalogue::seedSizeKb(file.size()) : -1;
    if (sizeKb > SeedCatalogue::maxSeedSizeKb) {
        showMessage(this, tooLargeText, defaultCaption, MessageIcon::Warning);
        return;
    }
    // Only a torrent is a seed: a file that no torrent application opens is never published.
    if (file.isRegular()) {
        const StepOutcome<bool> seed = runStep(this, [&] { return isTorrent(file); });
        if (seed.end != StepEnd::Finished)
            return;
        if (!seed.result) {
            showMessage(this, notSeedText, defaultCaption, MessageIcon::Warning);
            return;
        }
    }
    if (!chosenRemoteName_) {
        showMessage(this, uploadFailedText, defaultCaption, MessageIcon::Error);
        return;
    }
    const GbkText remoteName = *chosenRemoteName_;
    // The texts go with the file where one request stores and publishes it.
    const SeedDraft draft = draftOf(remoteName, sizeKb).value_or(SeedDraft{remoteName, {}, {}, sizeKb});
    const StepOutcome<TransferOutcome> transferred = runTransfer(
        this, fromGbk(remoteName), [&](const TransferProgress& progress, const TransferCommitted& committed) {
            return access_.uploadSeed(file, draft, progress, committed);
        });
    if (transferred.end == StepEnd::Refused)
        return;
    // Once this window has closed, only a stored seed is still worth a word: its name is taken
    // now, so it is published all the same, with its messages over the main window.
    const bool open = transferred.end == StepEnd::Finished;
    switch (transferred.result) {
    case TransferOutcome::Done:
        break;
    case TransferOutcome::Cancelled:
        return;   // the user stopped it: nothing was published, nothing to tell
    case TransferOutcome::NameTaken:
        if (open)
            showMessage(this, nameTakenText, defaultCaption, MessageIcon::Warning);
        return;
    case TransferOutcome::AlreadyPublished:
        if (open)
            showMessage(this, alreadyPublishedText, defaultCaption, MessageIcon::Warning);
        return;
    case TransferOutcome::Failed:
        if (open && !showLinkProblem(this, access_))
            showMessage(this, uploadFailedText, defaultCaption, MessageIcon::Error);
        return;
    }
    QWidget* over = open ? this : parentWidget();
    showMessage(over, uploadedText);
    publish(remoteName, sizeKb, over);
}

void UploadWindow::publish(const GbkText& remoteName, std::int32_t sizeKb, QWidget* over)
{
    // Taken as they are now, after the upload message: they are not checked again.
    const std::optional<SeedDraft> draft = draftOf(remoteName, sizeKb);
    StepOutcome<bool> published{StepEnd::Finished, false};
    if (draft)
        published = runStep(this, [&] { return access_.publishSeed(*draft); });
    // A row published while this window was being closed shows over the main window; a
    // failure then shows nothing.
    if (published.end == StepEnd::WindowClosed && published.result)
        showMessage(parentWidget(), publishedText);
    if (published.end != StepEnd::Finished)
        return;
    if (published.result)
        showMessage(over, publishedText);
    else
        showMessage(over, publishFailedText, defaultCaption, MessageIcon::Error);
}

std::optional<SeedDraft> UploadWindow::draftOf(const GbkText& remoteName, std::int32_t sizeKb) const
{
    const std::optional<GbkText> title = toGbk(titleBox_->text());
    const std::optional<GbkText> description = toGbk(descriptionBox_->textWithCrLf());
    if (!title || !description)
        return std::nullopt;
    return SeedDraft{remoteName, *title, *description, sizeKb};
}

} // namespace farrowlind
