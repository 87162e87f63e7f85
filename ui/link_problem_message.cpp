/*
 * Maps each LinkProblem to a fixed warning text and shows it only when that text is not empty, so
 * None shows nothing and returns false.
 */
#include "ui/link_problem_message.h"

#include "ui/user_dialogs.h"

namespace farrowlind {

QString linkProblemText(LinkProblem problem)
{
    switch (problem) {
    case LinkProblem::None:
        break;
    case LinkProblem::Unreachable:
        return QStringLiteral("无法连接服务器，请稍后再试");
    case LinkProblem::TooManyRequests:
        return QStringLiteral("操作太频繁，请稍后再试");
    case LinkProblem::SessionExpired:
        return QStringLiteral("登录已过期，请重新登录");
    }
    // Reached for None, and for any value outside the listed cases, giving an empty text.
    return {};
}

bool showLinkProblem(QWidget* over, const CatalogueAccess& access)
{
    const QString text = linkProblemText(access.lastProblem());
    if (text.isEmpty())
        return false;
    showMessage(over, text, defaultCaption, MessageIcon::Warning);
    return true;
}

} // namespace farrowlind
