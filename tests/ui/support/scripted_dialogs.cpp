/*
 * Every incoming box or file dialog is first recorded in its own list, then answered from the
 * front of the queue the test filled beforehand, so answers are used in the order the program asks
 * for them. A box with only OK uses up nothing. A confirmation or file dialog that finds its queue
 * empty is added to the unexpected list and answered as Cancel. clear() drops both the pending
 * answers and the records, so a test can start a new phase from nothing.
 */
#include "tests/ui/support/scripted_dialogs.h"

namespace farrowlind::testing {

QStringList ScriptedDialogs::messageTexts() const
{
    QStringList texts;
    for (const MessageRequest& message : messages_)
        texts << message.text;
    return texts;
}

void ScriptedDialogs::clear()
{
    confirmations_.clear();
    files_.clear();
    messages_.clear();
    messageParents_.clear();
    saveRequests_.clear();
    openRequests_.clear();
    unexpected_.clear();
}

bool ScriptedDialogs::answerMessage(QWidget* parent, const MessageRequest& request)
{
    if (onMessage)
        onMessage();
    messages_.push_back(request);
    messageParents_.push_back(parent);
    // OK-only boxes take no scripted answer, so they never use up a queued confirmation.
    if (request.buttons == MessageButtons::Ok)
        return true;
    if (confirmations_.empty()) {
        unexpected_ << QStringLiteral("confirmation: ") + request.text;
        return false;
    }
    const bool ok = confirmations_.front();
    confirmations_.pop_front();
    return ok;
}

std::optional<QString> ScriptedDialogs::nextFile(const QString& what)
{
    if (files_.empty()) {
        unexpected_ << what;
        return std::nullopt;
    }
    const FileAnswer answer = files_.front();
    files_.pop_front();
    // A queued Cancel is used up like any other answer.
    if (!answer.confirmed)
        return std::nullopt;
    return answer.path;
}

std::optional<QString> ScriptedDialogs::answerSaveFile(QWidget*, const SaveFileRequest& request)
{
    saveRequests_.push_back(request);
    return nextFile(QStringLiteral("save dialog"));
}

std::optional<QString> ScriptedDialogs::answerOpenFile(QWidget*, const OpenFileRequest& request)
{
    openRequests_.push_back(request);
    return nextFile(QStringLiteral("open dialog"));
}

} // namespace farrowlind::testing
