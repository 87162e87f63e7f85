/*
 * Builds the registration form from fixed designed positions, checks the five entries locally, and
 * only then asks the catalogue to register the account as a background step. The local check comes
 * first, so an entry that fails it never reaches the catalogue, and the failed check picks one
 * warning from a fixed table. The outcome of the step decides where the result is shown: in this
 * window while it is still open, or in the result window once it has been closed.
 */
#include "ui/register_window.h"

#include "ui/background_step.h"
#include "ui/form_controls.h"
#include "ui/link_problem_message.h"
#include "ui/user_dialogs.h"
#include "ui/window_frame.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace farrowlind {


namespace {

const QSize designedOuterSize(259, 255);

struct Message {
    QString text;
    QString caption;
    MessageIcon icon;
};

// Maps each failed check to its warning; only the empty-field warning has a caption of its own,
// the others use the default caption. Ok yields an empty message, which is never shown because
// onRegister calls this only when the check failed.
Message checkMessage(RegistrationCheck check)
{
    switch (check) {
    case RegistrationCheck::EmptyField:
        return {QStringLiteral("不得为空"), QStringLiteral("提示："), MessageIcon::Warning};
    case RegistrationCheck::AccountTooShort:
        return {QStringLiteral("对不起，账号不得少于3个字符"), defaultCaption, MessageIcon::Warning};
    case RegistrationCheck::AccountTooLong:
        return {QStringLiteral("对不起，账号不得大于16个字符"), defaultCaption, MessageIcon::Warning};
    case RegistrationCheck::AccountBadCharacters:
        return {QStringLiteral("对不起，账号中有不能使用的字符"), defaultCaption, MessageIcon::Warning};
    case RegistrationCheck::PasswordsDiffer:
        return {QStringLiteral("两次密码不一致！"), defaultCaption, MessageIcon::Warning};
    case RegistrationCheck::QqTooShort:
        return {QStringLiteral("对不起，QQ号码不得少于5个字符"), defaultCaption, MessageIcon::Warning};
    case RegistrationCheck::TelTooShort:
        return {QStringLiteral("对不起，手机号码不得少于10个字符"), defaultCaption,
                MessageIcon::Warning};
    case RegistrationCheck::Ok:
        break;
    }
    return {};
}

} // namespace

// Each label sits left of its box on the same row and names that box; the rectangles are designed
// positions inside the fixed 259 by 255 frame applied at the end.
RegisterWindow::RegisterWindow(CatalogueAccess& access, QWidget* resultWindow)
    : QDialog(nullptr)
    , access_(access)
    , resultWindow_(resultWindow)
{
    setWindowTitle(QStringLiteral("用户注册"));

    QLabel* accountLabel =
        addFormLabel(this, QStringLiteral("标签1"), QStringLiteral("账号"), QRect(32, 13, 32, 24));
    accountBox_ = addTextBox(this, QStringLiteral("账号文本框"), QRect(65, 13, 168, 24));
    nameByLabel(accountLabel, accountBox_);
    QLabel* passwordLabel =
        addFormLabel(this, QStringLiteral("标签2"), QStringLiteral("密码"), QRect(31, 45, 32, 24));
    passwordBox_ = addPasswordBox(this, QStringLiteral("密码文本框"), QRect(65, 45, 168, 24));
    nameByLabel(passwordLabel, passwordBox_);
    QLabel* passwordAgainLabel =
        addFormLabel(this, QStringLiteral("标签3"), QStringLiteral("确认密码"), QRect(2, 77, 65, 24));
    passwordAgainBox_ = addPasswordBox(this, QStringLiteral("密码文本框1"), QRect(65, 77, 168, 24));
    nameByLabel(passwordAgainLabel, passwordAgainBox_);
    QLabel* qqLabel =
        addFormLabel(this, QStringLiteral("标签4"), QStringLiteral("QQ"), QRect(43, 109, 21, 24));
    qqBox_ = addTextBox(this, QStringLiteral("QQ文本框"), QRect(65, 109, 168, 24));
    nameByLabel(qqLabel, qqBox_);
    QLabel* telLabel =
        addFormLabel(this, QStringLiteral("标签5"), QStringLiteral("手机"), QRect(31, 141, 32, 24));
    telBox_ = addTextBox(this, QStringLiteral("TEL文本框"), QRect(65, 141, 168, 24));
    nameByLabel(telLabel, telBox_);
    QPushButton* registerButton =
        addButton(this, QStringLiteral("按钮"), QStringLiteral("注册"), QRect(65, 181, 56, 24));
    QPushButton* backButton =
        addButton(this, QStringLiteral("按钮2"), QStringLiteral("返回"), QRect(177, 181, 56, 24));

    connect(registerButton, &QPushButton::clicked, this, &RegisterWindow::onRegister);
    connect(backButton, &QPushButton::clicked, this, &RegisterWindow::onBack);

    // Applied once every control exists, with only a close button; focus then goes to the account
    // box so typing starts there.
    applyFixedFrame(this, designedOuterSize, CaptionButtons::CloseOnly);
    accountBox_->setFocus();
}

void RegisterWindow::onRegister()
{
    // The texts come back in the order of this list, which the indexes below rely on; reordering
    // the list would swap the values sent to the catalogue.
    const auto texts = gbkTexts(
        this, {accountBox_, passwordBox_, passwordAgainBox_, qqBox_, telBox_});
    // When the texts cannot be had, nothing is checked or sent.
    if (!texts)
        return;
    const GbkText& account = (*texts)[0];
    const GbkText& password = (*texts)[1];
    const GbkText& passwordAgain = (*texts)[2];
    const GbkText& qq = (*texts)[3];
    const GbkText& tel = (*texts)[4];

    // The repeated password is used only in this check; it is not passed to registerAccount.
    const RegistrationCheck check =
        AccountService::checkRegistration(account, password, passwordAgain, qq, tel);
    if (check != RegistrationCheck::Ok) {
        const Message message = checkMessage(check);
        showMessage(this, message.text, message.caption, message.icon);
        return;
    }

    const StepOutcome<bool> registered =
        runStep(this, [&] { return access_.registerAccount(account, password, qq, tel); });
    // An account made is shown whether or not this window is still open; nothing else is
    // shown once it has closed.
    if (registered.end == StepEnd::Finished && !registered.result && showLinkProblem(this, access_))
        return;
    // Traced: Finished with true shows success with no icon; Finished with false and no link
    // problem shows failure with an error icon; WindowClosed with false shows nothing at all.
    if (registered.end == StepEnd::Finished)
        showMessage(this, registered.result ? QStringLiteral("注册成功！") : QStringLiteral("注册失败！"),
                    defaultCaption, registered.result ? MessageIcon::None : MessageIcon::Error);
    else if (registered.end == StepEnd::WindowClosed && registered.result)
        showMessage(resultWindow_, QStringLiteral("注册成功！"));
}

// Closing ends the modal run the window was opened with; nothing typed is kept.
void RegisterWindow::onBack()
{
    close();
}

} // namespace farrowlind
