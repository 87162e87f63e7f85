/*
 * Drives the log-in and registration windows through Qt test events against a live database,
 * checking their layout, the messages each step shows, what reaches the account tables and what
 * the main window is told. Each test gets a fresh AccountWindows fixture whose tables are emptied
 * and whose session is opened in SetUp. Windows are found by object name, typed into with key
 * clicks or input-method commits, and clicked. Message boxes go to ObservedDialogs, which answers
 * them from a script and records text, caption, icon and parent, and the tests compare these as
 * whole lists of Shown. Modal runs go through execLogin or a zero-delay timer, so the test body
 * runs inside the window's own event loop.
 */
#include "core/account_service.h"
#include "core/catalogue_access.h"
#include "core/client_session.h"
#include "tests/support/test_environment.h"
#include "tests/ui/support/scripted_dialogs.h"
#include "ui/gbk_validator.h"
#include "ui/login_window.h"
#include "ui/register_window.h"
#include "ui/status_display.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

// The warning expected when a box holds a character outside GBK that got past the validator; both
// windows show this same text.
const QString notSaved = QStringLiteral("输入的文字中有无法保存的字符，请改正后重试！");

// GBK bytes written out, so that the checks do not lean on the converter under test.
const std::string zhongWenYongHu = "\xd6\xd0\xce\xc4\xd3\xc3\xbb\xa7"; // 中文用户
const std::string yiErSan = "\xd2\xbb\xb6\xfe\xc8\xfd";                // 一二三

// What a message box showed, for whole-list comparisons.
struct Shown {
    QString text;
    QString caption;
    MessageIcon icon;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of Shown, so one extra or
    // missing box fails a test.
    bool operator==(const Shown&) const = default;
};

// Wraps one expected box as a list, for the usual case where a step must show exactly one message.
std::vector<Shown> only(const Shown& shown)
{
    return {shown};
}

// GoogleTest finds this through argument-dependent lookup, so a failing comparison prints each box
// as {text | caption | icon} rather than as raw bytes.
void PrintTo(const Shown& shown, std::ostream* out)
{
    // Indexed by the enum's integer value, so the order of these names has to follow the order of
    // MessageIcon's values.
    const char* icons[] = {"none", "warning", "error"};
    *out << "{" << shown.text.toStdString() << " | " << shown.caption.toStdString() << " | "
         << icons[static_cast<int>(shown.icon)] << "}";
}

// The main window as the log-in window sees it; the real one is tested on its own.
class FakeMainWindow : public StatusDisplay {
public:
    // Only records what it is told, so a test reads the last status text the log-in window set.
    void setStatusText(const QString& text) override { statusText = text; }
    void setLogInButtonVisible(bool visible) override { logInButtonVisible = visible; }
    // Tests compare a message box's parent with this address to tell that a result was shown over
    // the main window.
    QWidget* resultWindow() override { return &window; }

    QWidget window;   // stands for the main window where a result shows
    // Starts as the not-logged-in text with a visible log-in button; tests compare against these
    // values to show that a step left the main window untouched.
    QString statusText = QStringLiteral("尚未登录！");
    bool logInButtonVisible = true;
};

// Scripted boxes that also let a test look at the windows while a box is open.
class ObservedDialogs : public ScriptedDialogs {
public:
    bool answerMessage(QWidget* parent, const MessageRequest& request) override
    {
        // The hook runs before the box is recorded or answered, so it captures the windows' state
        // at the moment the box would be on screen.
        if (whileShown)
            whileShown();
        // One entry per box, in the order the boxes came.
        parents.push_back(parent);
        return ScriptedDialogs::answerMessage(parent, request);
    }

    // Reduces each recorded request to text, caption and icon, keeping the order in which they
    // were shown.
    std::vector<Shown> shown() const
    {
        std::vector<Shown> list;
        for (const MessageRequest& m : messages())
            list.push_back({m.text, m.caption, m.icon});
        return list;
    }

    // Empty by default, in which case no hook runs.
    std::function<void()> whileShown;
    std::vector<QWidget*> parents;   // the window each box showed over
};

template <typename Control>
Control* control(QWidget& window, const QString& name)
{
    // Searches direct children only, so a control nested inside another widget is not found, and
    // the name has to match exactly.
    auto* found = window.findChild<Control*>(name, Qt::FindDirectChildrenOnly);
    // Throwing rather than returning null makes a missing control fail the test with its name,
    // instead of crashing on a null pointer.
    if (!found)
        throw std::runtime_error("no control " + name.toStdString());
    return found;
}

QLineEdit* box(QWidget& window, const QString& name)
{
    return control<QLineEdit>(window, name);
}

QPushButton* button(QWidget& window, const QString& name)
{
    return control<QPushButton>(window, name);
}

// Types as a user would: keys for printable ASCII, an input method's commit for anything else
// (key clicks carry printable ASCII only: a control character would press Esc or Tab).
void type(QLineEdit* edit, const QString& text)
{
    // Example: "pw" is all printable ASCII and goes as key clicks, while "ab\ncd" holds 0x0A and
    // "中文" holds code points above 0x7E, so each of those goes whole as one commit. An empty text
    // leaves ascii true and types nothing.
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (ascii) {
        QTest::keyClicks(edit, text);
        return;
    }
    // The commit is a single edit, so the validator judges the whole string;
    // NoBoxTakesACharacterOutsideGbk expects a commit holding one refused character to leave the
    // box unchanged.
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(edit, &commit);
}

void click(QPushButton* pushButton)
{
    QTest::mouseClick(pushButton, Qt::LeftButton);
}

void showAndWait(QWidget& window)
{
    window.show();
    // ASSERT_TRUE returns only from this helper, so a window that is never exposed records a
    // failure but the calling test carries on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

struct RegistrationForm {
    QString account, password, passwordAgain, qq, tel;
};

// Object names of the registration boxes, in the same order as RegistrationForm's fields; fillIn,
// boxTexts and formTexts pair them by index.
const QStringList registerBoxes = {QStringLiteral("账号文本框"), QStringLiteral("密码文本框"),
                                   QStringLiteral("密码文本框1"), QStringLiteral("QQ文本框"),
                                   QStringLiteral("TEL文本框")};

void fillIn(QWidget& window, const RegistrationForm& form)
{
    const QStringList texts = {form.account, form.password, form.passwordAgain, form.qq, form.tel};
    // Pairs registerBoxes[i] with texts[i], so both lists must hold five entries in the same
    // order.
    for (int i = 0; i < registerBoxes.size(); ++i)
        type(box(window, registerBoxes[i]), texts[i]);
}

QStringList boxTexts(QWidget& window, const QStringList& names)
{
    QStringList texts;
    for (const QString& name : names)
        texts << box(window, name)->text();
    return texts;
}

// Gives the form in registerBoxes' order, so it can be compared with boxTexts after a step to show
// the window kept what was typed.
QStringList formTexts(const RegistrationForm& form)
{
    return {form.account, form.password, form.passwordAgain, form.qq, form.tel};
}

// Passes every registration rule checked here: a 3-byte account, matching passwords, a 5-digit QQ
// and a 10-digit phone.
const RegistrationForm goodForm{QStringLiteral("abc"), QStringLiteral("pw"), QStringLiteral("pw"),
                                QStringLiteral("12345"), QStringLiteral("1234567890")};

// The log-in window uses the same object names for its two boxes as the registration window's
// first two.
const QStringList loginBoxes = {QStringLiteral("账号文本框"), QStringLiteral("密码文本框")};

// Stops the private database server for the length of a scope, and always starts it again.
// Holds the account table locked for a while, so that a step on it waits; the window is closed
// meanwhile, as by its close box.
void closeDuringStep(QWidget& window)
{
    // A second connection takes the write lock on the account table, so the window's own statement
    // on that table waits until the lock is released.
    auto locker = std::make_shared<AdminDb>();
    locker->run("LOCK TABLES dunmerecat.sql_admin WRITE");
    // Tied to the window as context, so the close is dropped if the window is destroyed first; at
    // 300 ms it comes due well before the unlock at 900 ms.
    QTimer::singleShot(300, &window, [&window] { window.close(); });
    // The lambda holds the shared pointer, which keeps the locking connection alive after this
    // function returns until the unlock has run. This timer has no context object, so it fires
    // even after the window is gone.
    QTimer::singleShot(900, [locker] { locker->run("UNLOCK TABLES"); });
}

// Meant as a local in a block, so the server is down only for the steps inside it; the destructor
// also runs when a fatal assertion leaves the block early.
struct DatabaseOutage {
    DatabaseOutage() { stopDatabaseServer(); }
    ~DatabaseOutage() { startDatabaseServer(); }
};

class AccountWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts with empty tables, so counts such as accountCount's "1" refer only to
        // accounts the test itself made.
        admin.clearTables();
        // An ASSERT in SetUp stops the test body from running when the session cannot reach the
        // database.
        ASSERT_TRUE(session.open().databaseConnected);
    }

    // Types both boxes, then clicks 登录; an empty text types nothing and leaves its box empty.
    void logInThrough(LoginWindow& window, const QString& account, const QString& password)
    {
        type(box(window, QStringLiteral("账号文本框")), account);
        type(box(window, QStringLiteral("密码文本框")), password);
        click(button(window, QStringLiteral("按钮")));
    }

    // Opens a log-in window modal, as the main window does, and runs `act` inside it. The
    // window is closed afterwards if `act` left it open, so that a fault cannot hang the run.
    int execLogin(LoginWindow& window, const std::function<void()>& act)
    {
        // The zero-delay timer fires only once exec's own event loop is running, so act runs while
        // the window is modal, as it would when opened from the main window.
        QTimer::singleShot(0, &window, [&] {
            act();
            // A window still visible after act means the step did not close it; rejecting it ends
            // exec, so the test fails instead of waiting forever.
            if (window.isVisible()) {
                ADD_FAILURE() << "the log-in window is still open";
                window.reject();
            }
        });
        // Returns QDialog::Accepted or Rejected; tests tell a successful log-in from a close or
        // Esc by this value.
        return window.exec();
    }

    std::string accountCount() { return admin.value("SELECT count(*) FROM dunmerecat.sql_admin"); }

    AdminDb admin;
    // Members are built in declaration order: access first, then session as a reference into it,
    // then accounts on that session. Reordering them would bind session to an object not yet
    // built.
    DirectCatalogueAccess access{databaseSettings(), FtpSettings{}};
    ClientSession& session = access.session();
    AccountService accounts{session};
    // Windows made in a test body are destroyed before these members, so no window outlives the
    // fake main window it reports to.
    FakeMainWindow mainWindow;
    ObservedDialogs dialogs;
};

// --- Layout ------------------------------------------------------------------------------------

struct DesignedControl {
    const char* name;
    // Kind chooses which checks expectControls applies; TextBox and PasswordBox share every check
    // except the echo mode.
    enum Kind { Label, TextBox, PasswordBox, Button } kind;
    QRect place;
    const char* text;
};

void expectControls(QWidget& window, const std::vector<DesignedControl>& designedControls)
{
    // Each control is checked for place, visibility and its kind's properties, and SCOPED_TRACE
    // names the control in any failure.
    for (const DesignedControl& designed : designedControls) {
        const QString name = QString::fromUtf8(designed.name);
        SCOPED_TRACE(designed.name);
        // Fetched as a plain QWidget first, so geometry and visibility are checked before the
        // kind-specific cast.
        QWidget* widget = control<QWidget>(window, name);
        EXPECT_EQ(widget->geometry(), designed.place);
        EXPECT_TRUE(widget->isVisible());
        switch (designed.kind) {
        case DesignedControl::Label: {
            auto* label = qobject_cast<QLabel*>(widget);
            // An ASSERT here returns from expectControls, so the controls after a wrongly typed
            // one go unchecked.
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), QString::fromUtf8(designed.text));
            EXPECT_EQ(label->font().family(), QStringLiteral("宋体"));
            EXPECT_EQ(label->font().pixelSize(), 14);
            EXPECT_TRUE(label->font().bold());
            EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
            EXPECT_FALSE(label->wordWrap());
            break;
        }
        case DesignedControl::TextBox:
        case DesignedControl::PasswordBox: {
            auto* edit = qobject_cast<QLineEdit*>(widget);
            ASSERT_NE(edit, nullptr);
            EXPECT_TRUE(edit->text().isEmpty());
            // Every box must share the one validator object, compared by address.
            EXPECT_EQ(edit->validator(), GbkValidator::shared());
            if (designed.kind == DesignedControl::TextBox) {
                EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
                break;
            }
            EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
            // Types three printable ASCII keys: the box must show three asterisks while text()
            // still returns what was typed.
            type(edit, QStringLiteral("ab1"));
            EXPECT_EQ(edit->displayText(), QStringLiteral("***"));
            EXPECT_EQ(edit->text(), QStringLiteral("ab1"));
            // Cleared so the box ends empty, as it began.
            edit->clear();
            break;
        }
        case DesignedControl::Button: {
            auto* pushButton = qobject_cast<QPushButton*>(widget);
            ASSERT_NE(pushButton, nullptr);
            EXPECT_EQ(pushButton->text(), QString::fromUtf8(designed.text));
            // Neither button may be the default; EnterPressesNoButton checks the same thing
            // through the keyboard.
            EXPECT_FALSE(pushButton->isDefault());
            EXPECT_FALSE(pushButton->autoDefault());
            break;
        }
        }
    }
}

void expectFixedFrame(QWidget& window, const QString& caption, QSize clientSize)
{
    EXPECT_EQ(window.windowTitle(), caption);
    // Size, minimum and maximum all equal means the frame cannot be resized.
    EXPECT_EQ(window.size(), clientSize);
    EXPECT_EQ(window.minimumSize(), clientSize);
    EXPECT_EQ(window.maximumSize(), clientSize);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(AccountWindows, LoginWindowIsBuiltAsDesigned)
{
    LoginWindow window(access, mainWindow);
    showAndWait(window);
    expectFixedFrame(window, QStringLiteral("客户端登录"), QSize(298, 145));
    expectControls(window, {
        {"标签1", DesignedControl::Label, QRect(38, 24, 32, 24), "账号"},
        {"账号文本框", DesignedControl::TextBox, QRect(78, 24, 168, 24), ""},
        {"标签2", DesignedControl::Label, QRect(38, 56, 32, 24), "密码"},
        {"密码文本框", DesignedControl::PasswordBox, QRect(78, 56, 168, 24), ""},
        {"按钮", DesignedControl::Button, QRect(78, 96, 56, 24), "登录"},
        {"按钮2", DesignedControl::Button, QRect(190, 96, 56, 24), "注册"},
    });
}

TEST_F(AccountWindows, RegisterWindowIsBuiltAsDesigned)
{
    RegisterWindow window(access);
    showAndWait(window);
    expectFixedFrame(window, QStringLiteral("用户注册"), QSize(253, 224));
    expectControls(window, {
        {"标签1", DesignedControl::Label, QRect(32, 13, 32, 24), "账号"},
        {"账号文本框", DesignedControl::TextBox, QRect(65, 13, 168, 24), ""},
        {"标签2", DesignedControl::Label, QRect(31, 45, 32, 24), "密码"},
        {"密码文本框", DesignedControl::PasswordBox, QRect(65, 45, 168, 24), ""},
        {"标签3", DesignedControl::Label, QRect(2, 77, 65, 24), "确认密码"},
        {"密码文本框1", DesignedControl::PasswordBox, QRect(65, 77, 168, 24), ""},
        {"标签4", DesignedControl::Label, QRect(43, 109, 21, 24), "QQ"},
        {"QQ文本框", DesignedControl::TextBox, QRect(65, 109, 168, 24), ""},
        {"标签5", DesignedControl::Label, QRect(31, 141, 32, 24), "手机"},
        {"TEL文本框", DesignedControl::TextBox, QRect(65, 141, 168, 24), ""},
        {"按钮", DesignedControl::Button, QRect(65, 181, 56, 24), "注册"},
        {"按钮2", DesignedControl::Button, QRect(177, 181, 56, 24), "返回"},
    });
}

// --- Registration -------------------------------------------------------------------------------

TEST_F(AccountWindows, EachRegistrationRuleShowsItsOwnMessageAndKeepsTheTexts)
{
    // Values valid under their own rule, reused by cases that break the rule for a different box.
    const QString ok = QStringLiteral("12345");
    const QString tel = QStringLiteral("1234567890");
    const QString emptyText = QStringLiteral("不得为空");
    const QString hint = QStringLiteral("提示：");
    const QString info = QStringLiteral("信息：");
    const MessageIcon warning = MessageIcon::Warning;
    const QString badName = QStringLiteral("对不起，账号中有不能使用的字符");
    struct Case {
        const char* what;
        RegistrationForm form;
        Shown expected;
    };
    // Each case breaks one rule, or several to show which rule wins. For example, "emptiness is
    // tested first" has a 2-byte account, differing passwords and an empty QQ, yet expects the
    // emptiness message. Nine Chinese characters at two GBK bytes each make 18, over the 16-byte
    // limit. Texts with control characters go whole as a commit through type().
    const std::vector<Case> cases = {
        {"empty account", {"", "pw", "pw", ok, tel}, {emptyText, hint, warning}},
        {"empty password", {"abc", "", "", ok, tel}, {emptyText, hint, warning}},
        {"empty QQ", {"abc", "pw", "pw", "", tel}, {emptyText, hint, warning}},
        {"empty phone", {"abc", "pw", "pw", ok, ""}, {emptyText, hint, warning}},
        {"emptiness is tested first", {"ab", "pw", "x", "", tel}, {emptyText, hint, warning}},
        {"2-byte account", {"ab", "pw", "x", ok, tel},
         {QStringLiteral("对不起，账号不得少于3个字符"), info, warning}},
        {"17-byte account", {"abcdefghijklmnopq", "pw", "pw", ok, tel},
         {QStringLiteral("对不起，账号不得大于16个字符"), info, warning}},
        {"nine Chinese characters are 18 bytes", {"中文中文中文中文中", "pw", "pw", ok, tel},
         {QStringLiteral("对不起，账号不得大于16个字符"), info, warning}},
        // Pasted or committed by an input method: control characters stay in a box's text.
        {"an escape sequence in the account", {"ab\x1b[2J", "pw", "pw", ok, tel}, {badName, info, warning}},
        {"a line feed in the account", {"ab\ncd", "pw", "pw", ok, tel}, {badName, info, warning}},
        {"DEL in the account", {"abc\x7f", "pw", "pw", ok, tel}, {badName, info, warning}},
        {"a bad account beats differing passwords", {"ab\tc", "pw", "x", ok, tel}, {badName, info, warning}},
        {"empty second password", {"abc", "pw", "", ok, tel},
         {QStringLiteral("两次密码不一致！"), info, warning}},
        {"passwords differ in case", {"abc", "pw", "PW", ok, tel},
         {QStringLiteral("两次密码不一致！"), info, warning}},
        {"4-byte QQ", {"abc", "pw", "pw", "1234", tel},
         {QStringLiteral("对不起，QQ号码不得少于5个字符"), info, warning}},
        {"9-byte phone", {"abc", "pw", "pw", ok, "123456789"},
         {QStringLiteral("对不起，手机号码不得少于10个字符"), info, warning}},
    };
    // A fresh window and a cleared dialog log for each case, so each case sees only its own
    // message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.clear();
        RegisterWindow window(access);
        showAndWait(window);
        fillIn(window, c.form);
        click(button(window, QStringLiteral("按钮")));

        // Exactly one box with the expected text, caption and icon; a second message would fail
        // this check.
        EXPECT_EQ(dialogs.shown(), std::vector<Shown>{c.expected});
        EXPECT_TRUE(window.isVisible());
        // A refused registration keeps all five boxes as typed.
        EXPECT_EQ(boxTexts(window, registerBoxes), formTexts(c.form));
    }
    // None of the sixteen cases got through: the account table is still empty.
    EXPECT_EQ(accountCount(), "0");
    EXPECT_FALSE(session.loggedIn);
    EXPECT_TRUE(dialogs.unexpected().isEmpty());
}

TEST_F(AccountWindows, RegistrationStoresTheTextsAsTypedAndLogsNobodyIn)
{
    // Blanks count: neither the QQ number nor the phone number would pass if trimmed.
    const RegistrationForm form{QStringLiteral("abc"), QStringLiteral("p w"), QStringLiteral("p w"),
                                QStringLiteral("1234 "), QStringLiteral(" 123456789")};
    RegisterWindow window(access);
    showAndWait(window);
    fillIn(window, form);
    click(button(window, QStringLiteral("按钮")));

    // Success shows with no icon, unlike the warnings and errors.
    EXPECT_EQ(dialogs.shown(),
              only({QStringLiteral("注册成功！"), QStringLiteral("信息："),
                                  MessageIcon::None}));
    // Joins the log-in table with the contact table on username, so the single row shows that both
    // tables took the account.
    const std::vector<Row> rows = admin.rows("SELECT a.username, c.qq, c.tel, a.jf FROM dunmerecat.sql_admin a "
                                              "JOIN dunmerecat.account_contact c USING (username)");
    ASSERT_EQ(rows.size(), 1u);
    // The stored QQ and phone keep their blanks; the 10 in the last column is the points a new
    // account starts with, which the greetings later show.
    EXPECT_EQ(rows[0], (Row{"abc", "1234 ", " 123456789", "10"}));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(boxTexts(window, registerBoxes), formTexts(form));
    EXPECT_FALSE(session.loggedIn);
    EXPECT_EQ(mainWindow.statusText, QStringLiteral("尚未登录！"));

    // The password was taken with its blank: it logs in only as typed.
    EXPECT_EQ(accounts.logIn("abc", "pw"), LoginResult::WrongCredentials);
    EXPECT_EQ(accounts.logIn("abc", "p w"), LoginResult::LoggedIn);

    // The same name again: the database refuses the row.
    dialogs.clear();
    // Same texts as before; the refusal carries an error icon, unlike the warnings for rule
    // failures, and the window stays open.
    click(button(window, QStringLiteral("按钮")));
    EXPECT_EQ(dialogs.shown(),
              only({QStringLiteral("注册失败！"), QStringLiteral("信息："),
                                  MessageIcon::Error}));
    EXPECT_EQ(accountCount(), "1");
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(dialogs.unexpected().isEmpty());
}

TEST_F(AccountWindows, WithTheDatabaseDownRegistrationFailsAndLogInIsRefused)
{
    // Registered while the server is up, so the later log-in fails only because the server is
    // down.
    ASSERT_TRUE(accounts.registerAccount("abc", "pw", "12345", "1234567890"));
    RegisterWindow registerWindow(access);
    LoginWindow loginWindow(access, mainWindow);
    showAndWait(registerWindow);
    fillIn(registerWindow, {QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("pw"),
                            QStringLiteral("12345"), QStringLiteral("1234567890")});
    {
        // Both steps run while the server is stopped; the server starts again when this block
        // ends, before the checks below.
        DatabaseOutage outage;
        click(button(registerWindow, QStringLiteral("按钮")));
        registerWindow.close();
        showAndWait(loginWindow);
        logInThrough(loginWindow, QStringLiteral("abc"), QStringLiteral("pw"));
    }
    const Shown failed{QStringLiteral("注册失败！"), QStringLiteral("信息："), MessageIcon::Error};
    const Shown refused{QStringLiteral("用户名或密码错误"), QStringLiteral("信息："), MessageIcon::Error};
    // The order matters: the registration's failure comes first, then the log-in's refusal, which
    // reads the same as wrong credentials.
    EXPECT_EQ(dialogs.shown(), (std::vector<Shown>{failed, refused}));
    EXPECT_TRUE(loginWindow.isVisible());
    EXPECT_FALSE(session.loggedIn);
    EXPECT_EQ(mainWindow.statusText, QStringLiteral("尚未登录！"));
    EXPECT_TRUE(mainWindow.logInButtonVisible);
    // A new connection, made after the restart, reads the count: it holds only abc, so bob was not
    // stored.
    AdminDb afterRestart;
    EXPECT_EQ(afterRestart.value("SELECT count(*) FROM dunmerecat.sql_admin"), "1");
}

// --- Log-in -------------------------------------------------------------------------------------

TEST_F(AccountWindows, LogInWithAnEmptyBoxSendsNothingAndKeepsTheWindow)
{
    // Account empty, password empty, and both empty; QString() types nothing.
    const std::vector<std::pair<QString, QString>> cases = {
        {QString(), QStringLiteral("pw")}, {QStringLiteral("abc"), QString()}, {QString(), QString()}};
    for (const auto& [account, password] : cases) {
        SCOPED_TRACE(account.toStdString() + "/" + password.toStdString());
        dialogs.clear();
        LoginWindow window(access, mainWindow);
        showAndWait(window);
        // Statement logging starts after the window is shown, so only statements caused by the
        // click are counted, and none may reach the database.
        admin.startStatementLog();
        logInThrough(window, account, password);

        EXPECT_TRUE(admin.loggedStatements().empty());
        EXPECT_EQ(dialogs.shown(),
                  only({QStringLiteral("对不起，不得为空！"), QStringLiteral("信息："),
                                      MessageIcon::Error}));
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(boxTexts(window, loginBoxes), (QStringList{account, password}));
    }
    EXPECT_FALSE(session.loggedIn);
    EXPECT_EQ(mainWindow.statusText, QStringLiteral("尚未登录！"));
    EXPECT_TRUE(mainWindow.logInButtonVisible);
}

TEST_F(AccountWindows, WrongCredentialsKeepTheWindowAndTheMainWindowAsTheyWere)
{
    ASSERT_TRUE(accounts.registerAccount("abc", "pw", "12345", "1234567890"));
    // Wrong password, wrong case, unknown name and a trailing blank on the name: each must be
    // refused the same way, so matching is exact.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("abc"), QStringLiteral("wrong")},
        {QStringLiteral("abc"), QStringLiteral("PW")},
        {QStringLiteral("nobody"), QStringLiteral("pw")},
        {QStringLiteral("abc "), QStringLiteral("pw")}};
    for (const auto& [account, password] : cases) {
        SCOPED_TRACE(account.toStdString() + "/" + password.toStdString());
        dialogs.clear();
        LoginWindow window(access, mainWindow);
        showAndWait(window);
        logInThrough(window, account, password);

        EXPECT_EQ(dialogs.shown(),
                  only({QStringLiteral("用户名或密码错误"), QStringLiteral("信息："),
                                      MessageIcon::Error}));
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(boxTexts(window, loginBoxes), (QStringList{account, password}));
    }
    EXPECT_FALSE(session.loggedIn);
    EXPECT_EQ(mainWindow.statusText, QStringLiteral("尚未登录！"));
    EXPECT_TRUE(mainWindow.logInButtonVisible);
}

TEST_F(AccountWindows, RightCredentialsGreetTheUserThenCloseAfterTheMessage)
{
    ASSERT_TRUE(accounts.registerAccount("abc", "pw", "12345", "1234567890"));
    LoginWindow window(access, mainWindow);
    struct Seen {
        bool windowOpen;
        QString statusText;
        bool logInButtonVisible;
    };
    std::vector<Seen> seen;
    // Records the state each time a box is shown. This proves the order of events: the main window
    // is already updated while the log-in window is still open.
    dialogs.whileShown = [&] {
        seen.push_back({window.isVisible(), mainWindow.statusText, mainWindow.logInButtonVisible});
    };

    const int result = execLogin(window, [&] {
        logInThrough(window, QStringLiteral("abc"), QStringLiteral("pw"));
    });

    // Accepted appears only here; every way of leaving without logging in gives Rejected.
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(dialogs.shown(),
              only({QStringLiteral("登陆成功"), QStringLiteral("信息："),
                                  MessageIcon::None}));
    // Only one box, so the greeting was the single message of the whole log-in.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].windowOpen);
    EXPECT_EQ(seen[0].statusText, QStringLiteral("欢迎您：abc——当前积分：10"));
    EXPECT_FALSE(seen[0].logInButtonVisible);
    EXPECT_EQ(mainWindow.statusText, QStringLiteral("欢迎您：abc——当前积分：10"));
    EXPECT_FALSE(mainWindow.logInButtonVisible);
    EXPECT_TRUE(session.loggedIn);
    EXPECT_TRUE(dialogs.unexpected().isEmpty());
}

TEST_F(AccountWindows, TheGreetingCarriesTheWholeLongName)
{
    // Sixteen bytes, the longest account the registration rules allow; the greeting must not cut
    // it short.
    ASSERT_TRUE(accounts.registerAccount("abcdefghijklmnop", "pw", "12345", "1234567890"));
    LoginWindow window(access, mainWindow);
    showAndWait(window);
    logInThrough(window, QStringLiteral("abcdefghijklmnop"), QStringLiteral("pw"));
    EXPECT_EQ(mainWindow.statusText, QStringLiteral("欢迎您：abcdefghijklmnop——当前积分：10"));
}

TEST_F(AccountWindows, EnterPressesNoButton)
{
    ASSERT_TRUE(accounts.registerAccount("abc", "pw", "12345", "1234567890"));
    LoginWindow loginWindow(access, mainWindow);
    showAndWait(loginWindow);
    type(box(loginWindow, QStringLiteral("账号文本框")), QStringLiteral("abc"));
    type(box(loginWindow, QStringLiteral("密码文本框")), QStringLiteral("pw"));
    // Return in both boxes, then keypad Enter in the password box: none of these may reach 登录,
    // whose click would show a message.
    for (const QString& name : loginBoxes)
        QTest::keyClick(box(loginWindow, name), Qt::Key_Return);
    QTest::keyClick(box(loginWindow, QStringLiteral("密码文本框")), Qt::Key_Enter);

    RegisterWindow registerWindow(access);
    showAndWait(registerWindow);
    fillIn(registerWindow, {QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("pw"),
                            QStringLiteral("12345"), QStringLiteral("1234567890")});
    for (const QString& name : registerBoxes)
        QTest::keyClick(box(registerWindow, name), Qt::Key_Return);

    // No message of any kind came from either window, so no button was pressed.
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_FALSE(session.loggedIn);
    EXPECT_TRUE(loginWindow.isVisible());
    EXPECT_TRUE(registerWindow.isVisible());
    // Only abc, made at the start; bob's form was filled in but never submitted.
    EXPECT_EQ(accountCount(), "1");
}

// --- Opening and closing ------------------------------------------------------------------------

// Application-modal yet in the task bar: a plain top-level window, transient for no other.
void expectOwnTaskBarEntry(QWidget& window)
{
    EXPECT_EQ(window.windowType(), Qt::Window);
    EXPECT_EQ(window.parentWidget(), nullptr);
    EXPECT_EQ(window.windowModality(), Qt::ApplicationModal);
    // Asserted because the native handle exists only once the window has been created, and the
    // next line dereferences it.
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->transientParent(), nullptr);
}

TEST_F(AccountWindows, RegistrationOpensOverTheLogInWindowAndLeavesItAsItWas)
{
    LoginWindow loginWindow(access, mainWindow);
    bool sawRegisterWindow = false;
    const int result = execLogin(loginWindow, [&] {
        expectOwnTaskBarEntry(loginWindow);
        type(box(loginWindow, QStringLiteral("账号文本框")), QStringLiteral("someone"));
        type(box(loginWindow, QStringLiteral("密码文本框")), QStringLiteral("secret"));
        // Queued before 注册 is clicked and expected to fire once the registration window is the
        // modal one; the lambda checks that and records a failure otherwise.
        QTimer::singleShot(0, [&] {
            auto* registerWindow = qobject_cast<RegisterWindow*>(QApplication::activeModalWidget());
            if (!registerWindow) {
                ADD_FAILURE() << "the registration window is not the modal window";
                return;
            }
            sawRegisterWindow = true;
            EXPECT_EQ(registerWindow->windowTitle(), QStringLiteral("用户注册"));
            expectOwnTaskBarEntry(*registerWindow);
            // The log-in window below takes no input: 登录 would answer with a message.
            QPushButton* logIn = button(loginWindow, QStringLiteral("按钮"));
            // Clicks the native window at 登录's position rather than the button itself, so the
            // event meets the modal block the way a real click would. The final message list shows
            // the click caused nothing.
            QTest::mouseClick(loginWindow.windowHandle(), Qt::LeftButton, {},
                              logIn->geometry().center());
            // The new registration window opens with all five boxes empty, not filled with the
            // log-in texts.
            EXPECT_EQ(boxTexts(*registerWindow, registerBoxes), QStringList(5, QString()));
            fillIn(*registerWindow, goodForm);
            click(button(*registerWindow, QStringLiteral("按钮")));
            EXPECT_TRUE(registerWindow->isVisible());
            // 返回 must close the window; rejecting it by hand otherwise still lets control come
            // back to the log-in window.
            click(button(*registerWindow, QStringLiteral("按钮2")));
            if (registerWindow->isVisible()) {
                ADD_FAILURE() << "返回 did not close the registration window";
                registerWindow->reject();
            }
        });
        click(button(loginWindow, QStringLiteral("按钮2")));

        // Back in the log-in window, which kept its texts and logged nobody in.
        EXPECT_TRUE(loginWindow.isVisible());
        // Modality went back to the log-in window once registration closed.
        EXPECT_EQ(QApplication::activeModalWidget(), &loginWindow);
        EXPECT_EQ(boxTexts(loginWindow, loginBoxes),
                  (QStringList{QStringLiteral("someone"), QStringLiteral("secret")}));
        // Closed, not accepted, so exec returns Rejected.
        loginWindow.close();
    });

    // Proves the nested lambda ran; without it the checks inside would never have been made.
    EXPECT_TRUE(sawRegisterWindow);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(dialogs.shown(),
              only({QStringLiteral("注册成功！"), QStringLiteral("信息："),
                                  MessageIcon::None}));
    EXPECT_EQ(accountCount(), "1");
    EXPECT_FALSE(session.loggedIn);
    EXPECT_EQ(mainWindow.statusText, QStringLiteral("尚未登录！"));
}

TEST_F(AccountWindows, EscAndBackCloseWithoutLoggingIn)
{
    ASSERT_TRUE(accounts.registerAccount("abc", "pw", "12345", "1234567890"));
    LoginWindow loginWindow(access, mainWindow);
    const int result = execLogin(loginWindow, [&] {
        type(box(loginWindow, QStringLiteral("账号文本框")), QStringLiteral("abc"));
        type(box(loginWindow, QStringLiteral("密码文本框")), QStringLiteral("pw"));
        // Esc in a box rejects the modal log-in even with the right credentials typed.
        QTest::keyClick(box(loginWindow, QStringLiteral("密码文本框")), Qt::Key_Escape);
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(session.loggedIn);
    EXPECT_EQ(mainWindow.statusText, QStringLiteral("尚未登录！"));
    EXPECT_TRUE(mainWindow.logInButtonVisible);

    RegisterWindow byEsc(access);
    showAndWait(byEsc);
    // Esc from a box in the middle of the form closes the window as well.
    QTest::keyClick(box(byEsc, QStringLiteral("QQ文本框")), Qt::Key_Escape);
    EXPECT_FALSE(byEsc.isVisible());

    RegisterWindow byBack(access);
    showAndWait(byBack);
    click(button(byBack, QStringLiteral("按钮2")));
    EXPECT_FALSE(byBack.isVisible());
    // Closing by Esc or by 返回 shows no message.
    EXPECT_TRUE(dialogs.messages().empty());
}

// --- Chinese and GBK ----------------------------------------------------------------------------

TEST_F(AccountWindows, ChineseTextsReachTheDatabaseAsGbk)
{
    RegisterWindow registerWindow(access);
    showAndWait(registerWindow);
    // Three Chinese characters take two GBK bytes each, six in all, so the QQ box passes the
    // five-byte minimum.
    fillIn(registerWindow, {QStringLiteral("中文用户"), QStringLiteral("pw"), QStringLiteral("pw"),
                            QStringLiteral("一二三"), QStringLiteral("1380013800")});
    click(button(registerWindow, QStringLiteral("按钮")));
    // ASSERT stops the test here if registration failed, since the rows below would then be
    // absent.
    ASSERT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("注册成功！")});
    const std::vector<Row> rows = admin.rows("SELECT username, qq FROM dunmerecat.account_contact");
    ASSERT_EQ(rows.size(), 1u);
    // Compared with the bytes written out above, not with the converter's output.
    EXPECT_EQ(rows[0], (Row{zhongWenYongHu, yiErSan}));

    LoginWindow loginWindow(access, mainWindow);
    showAndWait(loginWindow);
    logInThrough(loginWindow, QStringLiteral("中文用户"), QStringLiteral("pw"));
    EXPECT_TRUE(session.loggedIn);
    // The session keeps the GBK bytes, while the greeting shows the name decoded back.
    EXPECT_EQ(session.userName, zhongWenYongHu);
    EXPECT_EQ(mainWindow.statusText, QStringLiteral("欢迎您：中文用户——当前积分：10"));
}

TEST_F(AccountWindows, NoBoxTakesACharacterOutsideGbk)
{
    LoginWindow loginWindow(access, mainWindow);
    RegisterWindow registerWindow(access);
    showAndWait(loginWindow);
    showAndWait(registerWindow);
    for (QWidget* window : {static_cast<QWidget*>(&loginWindow), static_cast<QWidget*>(&registerWindow)}) {
        for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
            SCOPED_TRACE(edit->objectName().toStdString());
            type(edit, QStringLiteral("ab"));
            // A non-ASCII character, so it goes as a commit, and the validator refuses it.
            type(edit, QStringLiteral("ä"));
            // A commit holding a GBK character and an emoji: the whole commit is refused, so even
            // 用 is not taken.
            type(edit, QStringLiteral("用😀"));
            // Each box keeps only the ASCII typed by keys.
            EXPECT_EQ(edit->text(), QStringLiteral("ab"));
        }
    }
}

TEST_F(AccountWindows, ATextOutsideGbkThatGotInAnywayIsRefusedWithAMessage)
{
    ASSERT_TRUE(accounts.registerAccount("abc", "pw", "12345", "1234567890"));
    const Shown refused{notSaved, QStringLiteral("信息："), MessageIcon::Warning};

    LoginWindow loginWindow(access, mainWindow);
    showAndWait(loginWindow);
    // setText does not pass the validator.
    box(loginWindow, QStringLiteral("账号文本框"))->setText(QStringLiteral("abcä"));
    type(box(loginWindow, QStringLiteral("密码文本框")), QStringLiteral("pw"));
    // The account box holds a character outside GBK, so the log-in stops with the notSaved warning
    // and the session stays logged out.
    click(button(loginWindow, QStringLiteral("按钮")));
    EXPECT_FALSE(session.loggedIn);
    EXPECT_TRUE(loginWindow.isVisible());
    // The box keeps its text, so the user can correct it.
    EXPECT_EQ(box(loginWindow, QStringLiteral("账号文本框"))->text(), QStringLiteral("abcä"));

    RegisterWindow registerWindow(access);
    showAndWait(registerWindow);
    fillIn(registerWindow, goodForm);
    // The other four boxes are valid; only the phone holds a character outside GBK.
    box(registerWindow, QStringLiteral("TEL文本框"))->setText(QStringLiteral("1234567890ä"));
    click(button(registerWindow, QStringLiteral("按钮")));

    // One warning for each window, in the order the windows were used.
    EXPECT_EQ(dialogs.shown(), (std::vector<Shown>{refused, refused}));
    // Only abc remains; the registration attempt stored nothing.
    EXPECT_EQ(accountCount(), "1");
    EXPECT_EQ(mainWindow.statusText, QStringLiteral("尚未登录！"));
}

} // namespace

// --- Closed while a step waits -------------------------------------------------------------------

namespace {

// A log-in that took effect is shown over the main window even though its window has gone; one
// that did not take effect shows nothing.
TEST_F(AccountWindows, ALogInWindowClosedDuringItsStepShowsOnlyALogInThatTookEffect)
{
    ASSERT_TRUE(accounts.registerAccount("abc", "pw", "12345", "1234567890"));
    // The right password logs in and the wrong one does not; in both cases the window is closed
    // during the step.
    const struct {
        const char* password;
        bool loggedIn;
    } cases[] = {{"pw", true}, {"wrong", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        // Reset before each case, so the second case starts logged out and with the fake main
        // window at its first state even after the first case logged in.
        accounts.logOut();
        mainWindow.statusText = QStringLiteral("尚未登录！");
        mainWindow.logInButtonVisible = true;
        dialogs.clear();
        dialogs.parents.clear();
        LoginWindow window(access, mainWindow);
        // closeDuringStep runs before the click, so the lock is in place when the log-in statement
        // runs.
        const int result = execLogin(window, [&] {
            closeDuringStep(window);
            logInThrough(window, QStringLiteral("abc"), QString::fromUtf8(c.password));
        });

        // Rejected in both cases: the close, not a successful log-in, ended exec.
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(session.loggedIn, c.loggedIn);
        if (c.loggedIn) {
            EXPECT_EQ(dialogs.shown(), only({QStringLiteral("登陆成功"), QStringLiteral("信息："), MessageIcon::None}));
            // With the log-in window gone, the greeting's parent is the fake main window's widget.
            EXPECT_EQ(dialogs.parents, std::vector<QWidget*>{&mainWindow.window});
            EXPECT_EQ(mainWindow.statusText, QStringLiteral("欢迎您：abc——当前积分：10"));
            EXPECT_FALSE(mainWindow.logInButtonVisible);
        } else {
            // A refused log-in shows nothing at all, not even the wrong-credentials error.
            EXPECT_TRUE(dialogs.messages().empty());
            EXPECT_EQ(mainWindow.statusText, QStringLiteral("尚未登录！"));
            EXPECT_TRUE(mainWindow.logInButtonVisible);
        }
        EXPECT_TRUE(dialogs.unexpected().isEmpty());
    }
}

// An account made is shown over the main window; a refused one shows nothing.
TEST_F(AccountWindows, ARegisterWindowClosedDuringItsStepShowsOnlyAnAccountMade)
{
    // taken exists beforehand, so the second case is refused by the database.
    ASSERT_TRUE(accounts.registerAccount("taken", "pw", "12345", "1234567890"));
    const struct {
        const char* account;
        bool made;
    } cases[] = {{"fresh", true}, {"taken", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        dialogs.clear();
        dialogs.parents.clear();
        // Given the fake main window's widget as parent, unlike the other registration windows in
        // this file.
        RegisterWindow window(access, &mainWindow.window);
        // Driven from a zero-delay timer, so the steps run inside exec's loop.
        QTimer::singleShot(0, &window, [&] {
            fillIn(window, {QString::fromUtf8(c.account), QStringLiteral("pw"), QStringLiteral("pw"),
                            QStringLiteral("12345"), QStringLiteral("1234567890")});
            closeDuringStep(window);
            click(button(window, QStringLiteral("按钮")));
            if (window.isVisible()) {
                ADD_FAILURE() << "the registration window is still open";
                window.reject();
            }
        });
        // The result goes unchecked: both cases end by the close.
        window.exec();

        if (c.made) {
            EXPECT_EQ(dialogs.shown(), only({QStringLiteral("注册成功！"), QStringLiteral("信息："), MessageIcon::None}));
            EXPECT_EQ(dialogs.parents, std::vector<QWidget*>{&mainWindow.window});
        } else {
            EXPECT_TRUE(dialogs.messages().empty());
        }
        // 1 in both cases: the first case makes fresh, and the second, which tries taken, leaves
        // it at 1, so the order of the cases matters.
        EXPECT_EQ(admin.value("SELECT count(*) FROM dunmerecat.sql_admin WHERE username='fresh'"), "1");
        EXPECT_TRUE(dialogs.unexpected().isEmpty());
    }
}

} // namespace
