#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace farrowlind {

enum class MessageIcon { None, Warning, Error };
enum class MessageButtons { Ok, OkCancel };

struct MessageRequest {
    QString text;       // as the program words it; "\r\n" is a line break
    QString caption;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
};

struct SaveFileRequest {
    QString initialFolder;
    QString initialFile;     // full path confirmed last time, or empty
    QString filter;          // Qt form, e.g. "所有文件 (*)"; shown by its name alone
    QString defaultSuffix;   // added to a name typed without one
};

struct OpenFileRequest {
    QString initialFile;     // full path chosen last time, or empty
};

// The one place where the program asks the user something modal. The program uses the real
// dialogs; a test installs its own answerer, which can be told the next answers.
class DialogAnswerer {
public:
    virtual ~DialogAnswerer() = default;
    virtual bool answerMessage(QWidget* parent, const MessageRequest& request) = 0;
    virtual std::optional<QString> answerSaveFile(QWidget* parent, const SaveFileRequest& request) = 0;
    virtual std::optional<QString> answerOpenFile(QWidget* parent, const OpenFileRequest& request) = 0;
};

// nullptr puts the real dialogs back.
void installDialogAnswerer(DialogAnswerer* answerer);

inline const QString defaultCaption = QStringLiteral("信息：");

// Shows a modal box; true only when the user chose OK (Cancel, Esc and the close box are not OK).
bool showMessage(QWidget* parent, const QString& text, const QString& caption = defaultCaption,
                 MessageIcon icon = MessageIcon::None, MessageButtons buttons = MessageButtons::Ok);

// The confirmed full path, or nullopt when the user cancelled.
std::optional<QString> askSaveFile(QWidget* parent, const SaveFileRequest& request);
std::optional<QString> askOpenFile(QWidget* parent, const OpenFileRequest& request);

} // namespace farrowlind
