// The main roads through the windows, once in the direct mode and once through the catalogue
// service, against the real servers: the windows see only CatalogueAccess, so every road must
// give the same messages and leave the same rows in both modes.
#include "core/catalogue_access.h"
#include "core/service_client.h"
#include "tests/support/service_environment.h"
#include "tests/support/test_environment.h"
#include "tests/support/torrent_maker.h"
#include "tests/ui/support/named_controls.h"
#include "tests/ui/support/scripted_dialogs.h"
#include "tests/ui/support/window_waits.h"
#include "ui/gbk_codec.h"
#include "ui/link_problem_message.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/register_window.h"
#include "ui/seed_details_window.h"
#include "ui/upload_window.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

// Chooses which CatalogueAccess the fixture builds: Direct works over the database and FTP
// settings, Service works through ServiceClient.
enum class Mode { Direct, Service };

// Takes the converted bytes straight from toGbk's result, so every text given here must be one GBK
// can hold; the tables store GBK, so expectations then compare byte for byte.
std::string gbk(const QString& text)
{
    return toGbk(text).value();
}

// Stored in SetUp with CR LF line breaks, yet the details test expects it back exactly as written
// here, with '\n'.
const QString description = QStringLiteral("第一行\n第二行");
// The bytes served as first.torrent: the download test compares the saved file with them, and the
// details test looks for their v1 info hash.
const std::string seedBytes = torrentOfSize(2000, 7);

// Each test starts from cleared tables holding one legacy account and one catalogue row, with a
// main window already started over the chosen access; TearDown fails the test if any dialog came
// that the script did not expect.
class BothModes : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        admin.clearTables();
        // The legacy account keeps its password as plain text and 7 points; the log-in test
        // expects both.
        admin.run("INSERT INTO dunmerecat.sql_admin (username, pwd, jf) VALUES ('legacy', 'plain-pass', '7')");
        // Puts the seed on the server under the same name the row's file_lj gives, so a download
        // of row 0 finds it.
        putServerSeed("first.torrent", seedBytes);
        // Title and description go in as hex literals of their GBK bytes; donlowd starts at 5, so
        // a download must make it 6 and opening the details window must leave it at 5.
        admin.run("INSERT INTO dunmerecat.sql_new (username, file_lj, title, dx, donlowd, text) VALUES ('legacy', "
                  "'first.torrent', " + hexLiteral(gbk(QStringLiteral("甲种子"))) + ", '2KB', '5', "
                  + hexLiteral(gbk(QString(description).replace(u'\n', QStringLiteral("\r\n")))) + ")");
        // Clears a fresh.torrent left by an earlier run, which would otherwise turn the upload
        // test's first case into a taken name.
        QFile::remove(QString::fromStdString(ftpSeedFolder() + "fresh.torrent"));
        // A cache of this test's own: the details window then fetches the seed in each mode.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(folder.filePath(QStringLiteral("cache"))));
        // Either way the window gets only the CatalogueAccess interface, so every test below runs
        // unchanged in both modes.
        if (GetParam() == Mode::Service)
            access = std::make_unique<ServiceClient>(serviceSettings());
        else
            access = std::make_unique<DirectCatalogueAccess>(databaseSettings(), ftpSettings());
        // Declared after access, so it is destroyed before the access it holds a reference to.
        window = std::make_unique<MainWindow>(*access, ContactTexts{});
        // An assertion here stops the test before its body when the window never reports having
        // started.
        ASSERT_TRUE(showUntilStarted(*window));
    }
    void TearDown() override
    {
        // Checked before the window goes, so that dialogs raised while it closes are not counted
        // against the test.
        EXPECT_TRUE(dialogs.unexpected().isEmpty()) << dialogs.unexpected().join("; ").toStdString();
        window.reset();
    }

    QTableView* list() { return seedList(*window); }
    // The log-in window lives only for this call; its messages reach the scripted dialogs, and the
    // access keeps the log-in state afterwards.
    void logIn(const QString& account, const QString& password)
    {
        LoginWindow login(*access, *window);
        login.show();
        control<QLineEdit>(login, "账号文本框")->setText(account);
        control<QLineEdit>(login, "密码文本框")->setText(password);
        control<QPushButton>(login, "按钮")->click();
    }
    void selectRow(int row)
    {
        list()->selectRow(row);
    }
    // Read as text, so the tests compare against strings such as "5" and "6".
    std::string count() { return admin.value("SELECT donlowd FROM dunmerecat.sql_new WHERE file_lj = 'first.torrent'"); }

    AdminDb admin;
    // Records every message shown and answers file dialogs from the script.
    ScriptedDialogs dialogs;
    // Holds the cache and every file the tests write; the folder goes when the fixture is
    // destroyed.
    QTemporaryDir folder;
    std::unique_ptr<CatalogueAccess> access;
    std::unique_ptr<MainWindow> window;
};

// Column 2 shows the title decoded from the GBK bytes inserted in SetUp, and start-up must raise
// no message in either mode.
TEST_P(BothModes, ListsTheCatalogue)
{
    ASSERT_EQ(list()->model()->rowCount(), 1);
    EXPECT_EQ(list()->model()->index(0, 2).data().toString(), QStringLiteral("甲种子"));
    EXPECT_TRUE(dialogs.messageTexts().isEmpty());
}

TEST_P(BothModes, RegistersThenLogsInAndALegacyAccountLogsInToo)
{
    {
        // Kept in its own scope so the registration window is gone before the log-ins.
        RegisterWindow registration(*access);
        registration.show();
        control<QLineEdit>(registration, "账号文本框")->setText(QStringLiteral("新用户"));
        control<QLineEdit>(registration, "密码文本框")->setText(QStringLiteral("secret"));
        control<QLineEdit>(registration, "密码文本框1")->setText(QStringLiteral("secret"));
        control<QLineEdit>(registration, "QQ文本框")->setText(QStringLiteral("12345"));
        control<QLineEdit>(registration, "TEL文本框")->setText(QStringLiteral("13800000000"));
        control<QPushButton>(registration, "按钮")->click();
    }
    // Exactly one message is expected, so an extra box in either mode fails the test.
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("注册成功！")});
    dialogs.clear();

    logIn(QStringLiteral("新用户"), QStringLiteral("secret"));
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("登陆成功")});
    // The user name comes back as GBK bytes, not as a QString.
    EXPECT_EQ(access->userName(), gbk(QStringLiteral("新用户")));
    // A newly registered account starts with 10 points.
    EXPECT_EQ(access->points(), "10");
    // Logging out first means the next log-ins start from the logged-out state.
    access->logOut();
    dialogs.clear();

    // A wrong password must leave the access logged out, not merely show the message.
    logIn(QStringLiteral("legacy"), QStringLiteral("wrong"));
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("用户名或密码错误")});
    EXPECT_FALSE(access->loggedIn());
    dialogs.clear();
    logIn(QStringLiteral("legacy"), QStringLiteral("plain-pass"));
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("登陆成功")});
    EXPECT_EQ(access->points(), "7");
}

TEST_P(BothModes, DownloadDeliversTheSeedAndRaisesTheCountByOne)
{
    logIn(QStringLiteral("legacy"), QStringLiteral("plain-pass"));
    dialogs.clear();
    selectRow(0);
    const QString path = folder.filePath(QStringLiteral("got.torrent"));
    // The next save dialog is answered with this path, so the file lands in the test's folder.
    dialogs.answerNextFileDialog(path);
    // The download is started through the 文件 menu action whose text is 下载, as a user would.
    for (QAction* action : control<QMenu>(*window, "文件")->actions())
        if (action->text() == QStringLiteral("下载"))
            action->trigger();
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("下载完成！")});
    EXPECT_EQ(readFileBytes(path.toStdString()), seedBytes);
    // Polls up to 50 times 100 ms, 5 seconds in all; in the direct mode the count is usually 6 at
    // the first check.
    for (int i = 0; i < 50 && count() != "6"; ++i)
        QTest::qWait(100);   // the service counts once the file has gone out
    EXPECT_EQ(count(), "6");
}

TEST_P(BothModes, UploadPublishesAndRefusesATakenNameAndTheSizeLimit)
{
    logIn(QStringLiteral("legacy"), QStringLiteral("plain-pass"));
    dialogs.clear();
    // Returns the full path of the written file, which the scripted file dialog then gives back.
    const auto writeFile = [&](const QString& name, const std::string& bytes) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return file.fileName();
    };
    struct Case {
        const char* what;
        QString file;
        QStringList messages;
    };
    // The new seed gives two messages, one for the upload and one for publishing; first.torrent is
    // taken by SetUp's row; 1024 × 1024 + 1 bytes is one byte over the 1024 KB limit.
    const std::vector<Case> cases = {
        {"a new seed", writeFile(QStringLiteral("fresh.torrent"), torrentOfSize(3000, 9)),
         {QStringLiteral("上传成功，点击确认发布种子"), QStringLiteral("发布成功！")}},
        {"a taken name", writeFile(QStringLiteral("first.torrent"), torrentOfSize(3000, 11)),
         {QStringLiteral("对不起，服务器上已有同名的种子文件，请改名后再上传")}},
        {"too large", writeFile(QStringLiteral("huge.torrent"), std::string(1024 * 1024 + 1, 'x')),
         {QStringLiteral("对不起，当前暂不支持大于1024KB的种子文件")}},
    };
    for (const Case& c : cases) {
        // Names the case in any failure message, since the three cases share every check.
        SCOPED_TRACE(c.what);
        dialogs.clear();
        // A new upload window for each case, so no state carries over from the previous one.
        UploadWindow upload(*access, window.get());
        upload.show();
        control<QLineEdit>(upload, "标题文本框")->setText(QStringLiteral("新种子"));
        control<QPlainTextEdit>(upload, "描述文本框")->setPlainText(QStringLiteral("说明"));
        dialogs.answerNextFileDialog(c.file);
        control<QPushButton>(upload, "按钮1")->click();
        control<QPushButton>(upload, "按钮2")->click();
        EXPECT_EQ(dialogs.messageTexts(), c.messages);
    }
    // Only the fresh seed may leave a row: uploader, GBK title, its 3000 bytes shown as 3KB, and
    // the GBK description.
    const auto rows = admin.rows("SELECT username, title, dx, text FROM dunmerecat.sql_new WHERE file_lj = 'fresh.torrent'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0][0], "legacy");
    EXPECT_EQ(*rows[0][1], gbk(QStringLiteral("新种子")));
    EXPECT_EQ(*rows[0][2], "3KB");
    EXPECT_EQ(*rows[0][3], gbk(QStringLiteral("说明")));
    // SetUp's row plus the one fresh seed: both refused cases leave no row.
    EXPECT_EQ(admin.value("SELECT count(*) FROM dunmerecat.sql_new"), "2");
}

TEST_P(BothModes, DetailsWindowShowsTheDescriptionAndContentsWithoutCounting)
{
    selectRow(0);
    // The row's values are passed in directly; no log-in comes first, so the details must load
    // while logged out.
    SeedDetailsWindow details(*access, {"1", "legacy", gbk(QStringLiteral("甲种子")), "2KB", "", "5"}, {},
                              window.get());
    // Queued with a zero delay, so it runs only once showAndWait's loop is going; whenFound waits
    // for the load to finish and then closes the window, which ends showAndWait.
    QTimer::singleShot(0, &details, [&] {
        whenFound([&]() -> QWidget* { return details.isLoaded() ? &details : nullptr; },
                  [&](QWidget*) { details.close(); });
    });
    details.showAndWait();
    ASSERT_TRUE(details.isLoaded());
    auto* box = details.findChild<QPlainTextEdit*>(QStringLiteral("描述框"));
    ASSERT_NE(box, nullptr);
    // The description is stored with CR LF but must show with '\n', exactly as written.
    EXPECT_EQ(box->toPlainText(), description);
    QStringList lines;
    for (QLineEdit* field : details.findChildren<QLineEdit*>())
        lines << field->text();
    // On failure, prints every field's text so the mismatch can be seen.
    EXPECT_TRUE(lines.contains(QString::fromStdString(infoHashesOf(seedBytes).v1))) << lines.join(" | ").toStdString();
    // Still 5: opening the details does not count as a download.
    EXPECT_EQ(count(), "5");
}

// Runs each test once per mode, named Direct and Service.
INSTANTIATE_TEST_SUITE_P(Modes, BothModes, ::testing::Values(Mode::Direct, Mode::Service),
                         [](const ::testing::TestParamInfo<Mode>& mode) {
                             return mode.param == Mode::Direct ? "Direct" : "Service";
                         });

// Only the service has these outcomes: a lapsed log-in is told and then shown as gone, and a
// service that cannot be reached is told at start.
class ServiceOnly : public BothModes {};

TEST_P(ServiceOnly, AnExpiredSessionIsToldAndTheWindowShowsLoggedOut)
{
    logIn(QStringLiteral("legacy"), QStringLiteral("plain-pass"));
    // Hidden first, so the check below proves that the lapsed session brought the log-in button
    // back.
    window->setLogInButtonVisible(false);
    dialogs.clear();
    // Deleting every session row makes the service treat the log-in as lapsed.
    admin.run("DELETE FROM dunmerecat.service_session");
    selectRow(0);
    dialogs.answerNextFileDialog(folder.filePath(QStringLiteral("late.torrent")));
    for (QAction* action : control<QMenu>(*window, "文件")->actions())
        if (action->text() == QStringLiteral("下载"))
            action->trigger();
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("登录已过期，请重新登录")});
    EXPECT_FALSE(access->loggedIn());
    EXPECT_TRUE(control<QPushButton>(*window, "按钮4")->isVisible());
    EXPECT_EQ(control<QLabel>(*window, "标签2")->text(), QStringLiteral("尚未登录！"));
    // The refused download leaves the count where it was.
    EXPECT_EQ(count(), "5");
}

TEST_P(ServiceOnly, AServiceThatCannotBeReachedIsToldAtStart)
{
    ServiceSettings nowhere = serviceSettings();
    // A port with no server on it, so the connection fails at once rather than reaching another
    // server.
    nowhere.url = "https://127.0.0.1:" + std::to_string(unusedPort());
    dialogs.clear();
    ServiceClient unreachable(nowhere);
    MainWindow other(unreachable, ContactTexts{});
    QSignalSpy started(&other, &MainWindow::started);
    other.show();
    // The signal may have come during show() already; otherwise it is waited for up to 60 seconds.
    ASSERT_TRUE(!started.isEmpty() || started.wait(60000));
    // value(0) gives an empty string when no message came, so a missing message fails here as a
    // mismatch rather than crashing.
    EXPECT_EQ(dialogs.messageTexts().value(0), QStringLiteral("无法连接服务器，请稍后再试"));
}

TEST_P(ServiceOnly, ASeedAlreadyPublishedIsRefusedWithItsMessage)
{
    logIn(QStringLiteral("legacy"), QStringLiteral("plain-pass"));
    const std::string seed = torrentOfSize(3000, 21);
    // The same seed bytes under two names, so only its content can make the second upload a
    // duplicate.
    for (const QString& name : {QStringLiteral("once.torrent"), QStringLiteral("twice.torrent")}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(seed.data(), static_cast<qint64>(seed.size()));
    }
    // Both names are cleared on the server, so a leftover file cannot give the taken-name refusal
    // instead.
    QFile::remove(QString::fromStdString(ftpSeedFolder() + "once.torrent"));
    QFile::remove(QString::fromStdString(ftpSeedFolder() + "twice.torrent"));
    const auto uploadAs = [&](const QString& name) {
        dialogs.clear();
        UploadWindow upload(*access, window.get());
        upload.show();
        control<QLineEdit>(upload, "标题文本框")->setText(QStringLiteral("同一种子"));
        control<QPlainTextEdit>(upload, "描述文本框")->setPlainText(QStringLiteral("说明"));
        dialogs.answerNextFileDialog(folder.filePath(name));
        control<QPushButton>(upload, "按钮1")->click();
        control<QPushButton>(upload, "按钮2")->click();
        return dialogs.messages();
    };
    // Two messages: the upload and the publishing.
    EXPECT_EQ(uploadAs(QStringLiteral("once.torrent")).size(), 2u);
    const std::vector<MessageRequest> refused = uploadAs(QStringLiteral("twice.torrent"));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].text, QStringLiteral("该种子已经发布过了，请勿重复上传"));
    EXPECT_EQ(refused[0].caption, QStringLiteral("信息："));
    EXPECT_EQ(refused[0].icon, MessageIcon::Warning);
    // The refused seed must not be left on the server.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ftpSeedFolder() + "twice.torrent")));
    // SetUp's row plus the first upload only.
    EXPECT_EQ(admin.value("SELECT count(*) FROM dunmerecat.sql_new"), "2");
}

// Only the service mode, since the direct mode has none of these outcomes.
INSTANTIATE_TEST_SUITE_P(Modes, ServiceOnly, ::testing::Values(Mode::Service),
                         [](const ::testing::TestParamInfo<Mode>&) { return "Service"; });

// The link problems each have their one message; a mode without them shows none.
TEST(LinkProblemTexts, EachProblemHasItsMessage)
{
    struct Case {
        LinkProblem problem;
        QString text;
    };
    // None maps to the empty text, which is why a mode that never has link problems shows no
    // message.
    const std::vector<Case> cases = {
        {LinkProblem::None, QString()},
        {LinkProblem::Unreachable, QStringLiteral("无法连接服务器，请稍后再试")},
        {LinkProblem::TooManyRequests, QStringLiteral("操作太频繁，请稍后再试")},
        {LinkProblem::SessionExpired, QStringLiteral("登录已过期，请重新登录")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linkProblemText(c.problem), c.text);
}

} // namespace
