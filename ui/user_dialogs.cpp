/*
 * Puts every modal question the program asks (message box, save dialog, open dialog) behind one
 * switch. When a DialogAnswerer is installed, each call is forwarded to it with the same parent
 * and request. Otherwise a Qt dialog is built and run with exec().
 */
#include "ui/user_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace farrowlind {
namespace {

// Not owned. A single global pointer serves every call until installDialogAnswerer replaces it or
// clears it with nullptr.
DialogAnswerer* installedAnswerer = nullptr;

QMessageBox::Icon boxIcon(MessageIcon icon)
{
    // Error maps to Critical; None falls through to NoIcon.
    switch (icon) {
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// The platform's own dialogs vary between desktops; Qt's own looks the same everywhere and
// honours every option the program sets. A filter shows its name without its patterns.
QFileDialog::Options dialogOptions()
{
    return QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails;
}

// Runs the dialog from the path chosen last time; the path the user confirmed, or nullopt.
std::optional<QString> confirmedPath(QFileDialog& dialog, const QString& initialFile)
{
    // Preselects the last confirmed path; with an empty path, the dialog opens at its default
    // place.
    if (!initialFile.isEmpty())
        dialog.selectFile(initialFile);
    // An accepted dialog with no selected file also yields nullopt.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace

void installDialogAnswerer(DialogAnswerer* answerer)
{
    installedAnswerer = answerer;
}

bool showMessage(QWidget* parent, const QString& text, const QString& caption, MessageIcon icon,
                 MessageButtons buttons)
{
    const MessageRequest request{text, caption, icon, buttons};
    if (installedAnswerer)
        return installedAnswerer->answerMessage(parent, request);

    // The program's "\r\n" line breaks become "\n", so "a\r\nb" shows as two lines.
    QMessageBox box(boxIcon(icon), caption, QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                    buttons == MessageButtons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                        : QMessageBox::Ok,
                    parent);
    // ApplicationModal blocks input to every window of the program, not only the parent.
    box.setWindowModality(Qt::ApplicationModal);
    // With two buttons, Esc picks Cancel, so showMessage returns false.
    box.setEscapeButton(buttons == MessageButtons::OkCancel ? QMessageBox::Cancel : QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

std::optional<QString> askSaveFile(QWidget* parent, const SaveFileRequest& request)
{
    if (installedAnswerer)
        return installedAnswerer->answerSaveFile(parent, request);

    QFileDialog dialog(parent);
    dialog.setOptions(dialogOptions());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(request.filter);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.initialFolder.isEmpty())
        dialog.setDirectory(request.initialFolder);
    return confirmedPath(dialog, request.initialFile);
}

std::optional<QString> askOpenFile(QWidget* parent, const OpenFileRequest& request)
{
    if (installedAnswerer)
        return installedAnswerer->answerOpenFile(parent, request);

    QFileDialog dialog(parent);
    dialog.setOptions(dialogOptions());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Only a file that already exists can be confirmed. The open dialog sets no filter and no
    // start folder.
    dialog.setFileMode(QFileDialog::ExistingFile);
    return confirmedPath(dialog, request.initialFile);
}

} // namespace farrowlind
