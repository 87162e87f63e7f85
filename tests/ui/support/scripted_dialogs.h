#pragma once

#include "ui/user_dialogs.h"

#include <QStringList>

#include <deque>
#include <functional>
#include <ostream>
#include <optional>
#include <vector>

// Test failures show texts as they are, not as UTF-16 code units.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace farrowlind::testing {

// Answers the program's boxes and file dialogs instead of a person, and records what it was
// asked. Nothing real is ever shown, so a test cannot hang on a box; a box or dialog that the
// test gave no answer for is recorded as unexpected and answered with Cancel.
class ScriptedDialogs : public DialogAnswerer {
public:
    ScriptedDialogs() { installDialogAnswerer(this); }
    ~ScriptedDialogs() override { installDialogAnswerer(nullptr); }

    // Answers for boxes with OK and Cancel, in order (true = OK). Boxes with only OK need none.
    void answerNextConfirmation(bool ok) { confirmations_.push_back(ok); }
    // The next file dialog's answer: a path, or nullopt for Cancel.
    void answerNextFileDialog(const std::optional<QString>& path)
    {
        files_.push_back({path.has_value(), path.value_or(QString())});
    }

    // Runs whenever a box is about to be answered, so that a test can look at the windows as
    // the user would see them at that moment.
    std::function<void()> onMessage;

    const std::vector<MessageRequest>& messages() const { return messages_; }
    // The window each box showed over, in the same order.
    const std::vector<QWidget*>& messageParents() const { return messageParents_; }
    const std::vector<SaveFileRequest>& saveRequests() const { return saveRequests_; }
    const std::vector<OpenFileRequest>& openRequests() const { return openRequests_; }
    const QStringList& unexpected() const { return unexpected_; }
    // Message texts shown so far, for compact assertions.
    QStringList messageTexts() const;
    void clear();

    bool answerMessage(QWidget* parent, const MessageRequest& request) override;
    std::optional<QString> answerSaveFile(QWidget* parent, const SaveFileRequest& request) override;
    std::optional<QString> answerOpenFile(QWidget* parent, const OpenFileRequest& request) override;

private:
    std::optional<QString> nextFile(const QString& what);

    std::deque<bool> confirmations_;
    struct FileAnswer {
        bool confirmed;
        QString path;
    };
    std::deque<FileAnswer> files_;
    std::vector<MessageRequest> messages_;
    std::vector<QWidget*> messageParents_;
    std::vector<SaveFileRequest> saveRequests_;
    std::vector<OpenFileRequest> openRequests_;
    QStringList unexpected_;
};

} // namespace farrowlind::testing
