/*
 * The log-in dialog puts two boxes and two buttons at fixed places. onLogIn converts both texts to
 * GBK, runs the log-in as a background step and answers by result. On success greet writes the
 * user name and points into the main window's status label, the main window's log-in button is
 * hidden and this dialog closes with accept. Registration opens modally over the main window's
 * result window.
 */
#include "ui/login_window.h"

#include "ui/background_step.h"
#include "ui/form_controls.h"
#include "ui/gbk_codec.h"
#include "ui/link_problem_message.h"
#include "ui/register_window.h"
#include "ui/user_dialogs.h"
#include "ui/window_frame.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace farrowlind {
namespace {

const QSize designedOuterSize(304, 176);

} // namespace

LoginWindow::LoginWindow(CatalogueAccess& access, StatusDisplay& mainWindow)
    : QDialog(nullptr)
    , access_(access)
    , mainWindow_(mainWindow)
{
    setWindowTitle(QStringLiteral("客户端登录"));

    QLabel* accountLabel =
        addFormLabel(this, QStringLiteral("标签1"), QStringLiteral("账号"), QRect(38, 24, 32, 24));
    accountBox_ = addTextBox(this, QStringLiteral("账号文本框"), QRect(78, 24, 168, 24));
    nameByLabel(accountLabel, accountBox_);
    QLabel* passwordLabel =
        addFormLabel(this, QStringLiteral("标签2"), QStringLiteral("密码"), QRect(38, 56, 32, 24));
    passwordBox_ = addPasswordBox(this, QStringLiteral("密码文本框"), QRect(78, 56, 168, 24));
    nameByLabel(passwordLabel, passwordBox_);
    QPushButton* logInButton =
        addButton(this, QStringLiteral("按钮"), QStringLiteral("登录"), QRect(78, 96, 56, 24));
    QPushButton* registerButton =
        addButton(this, QStringLiteral("按钮2"), QStringLiteral("注册"), QRect(190, 96, 56, 24));

    connect(logInButton, &QPushButton::clicked, this, &LoginWindow::onLogIn);
    connect(registerButton, &QPushButton::clicked, this, &LoginWindow::onOpenRegistration);

    applyFixedFrame(this, designedOuterSize, CaptionButtons::CloseOnly);
    accountBox_->setFocus();
}

void LoginWindow::onLogIn()
{
    // When a box holds a character GBK cannot store, gbkTexts has already told the user and
    // nothing is sent.
    const auto texts = gbkTexts(this, {accountBox_, passwordBox_});
    if (!texts)
        return;

    const StepOutcome<LoginResult> loggedIn =
        runStep(this, [&] { return access_.logIn((*texts)[0], (*texts)[1]); });
    // A refused step gives no result to report.
    if (loggedIn.end == StepEnd::Refused)
        return;
    // A log-in that took effect is shown whether or not this window is still open.
    const bool open = loggedIn.end == StepEnd::Finished;
    switch (loggedIn.result) {
    case LoginResult::EmptyField:
        if (open)
            showMessage(this, QStringLiteral("对不起，不得为空！"), defaultCaption, MessageIcon::Error);
        return;
    case LoginResult::WrongCredentials:
        // A link problem the catalogue reports takes the place of the wrong-credentials message.
        if (open && !showLinkProblem(this, access_))
            showMessage(this, QStringLiteral("用户名或密码错误"), defaultCaption, MessageIcon::Error);
        return;
    case LoginResult::LoggedIn:
        greet();
        mainWindow_.setLogInButtonVisible(false);
        // When this dialog was closed while the step ran, the message appears over the main
        // window's result window.
        showMessage(open ? this : mainWindow_.resultWindow(), QStringLiteral("登陆成功"));
        if (open)
            accept();
        return;
    }
}

void LoginWindow::greet()
{
    // Name and points arrive as GBK bytes and are converted back to Unicode for display.
    mainWindow_.setStatusText(QStringLiteral("欢迎您：") + fromGbk(access_.userName())
                              + QStringLiteral("——当前积分：") + fromGbk(access_.points()));
}

void LoginWindow::onOpenRegistration()
{
    // Blocks here until the registration window closes.
    RegisterWindow(access_, mainWindow_.resultWindow()).exec();
}

} // namespace farrowlind
