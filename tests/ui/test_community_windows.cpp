// 赞一下, 查看本用户信息 and 举报 through the windows, against the real servers: through the
// catalogue service they thank, show an account's page and report; in the direct mode they do
// what they always did.
#include "core/catalogue_access.h"
#include "core/service_client.h"
#include "tests/support/service_environment.h"
#include "tests/support/test_environment.h"
#include "tests/support/torrent_maker.h"
#include "tests/ui/support/named_controls.h"
#include "tests/ui/support/scripted_dialogs.h"
#include "tests/ui/support/window_waits.h"
#include "ui/gbk_codec.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/report_dialog.h"
#include "ui/seed_details_window.h"
#include "ui/user_window.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

// Which catalogue access the main window is built on: the service client, or direct database and
// FTP access.
enum class Mode { Direct, Service };

// Gives the GBK bytes of a text, as used in SQL literals and account registration. Every text
// passed here must be encodable.
std::string gbk(const QString& text)
{
    return toGbk(text).value();
}

// A Chinese account name, so every path it takes must round-trip through GBK.
const QString uploader = QStringLiteral("上传者");
// The uploader's contact details. The user-window test checks that neither appears anywhere in
// that window.
const std::string uploaderQq = "99887766";
const std::string uploaderTel = "13911112222";
const std::string readerName = "reader1";
const std::string password = "secret-1";
// More than a page of the user window, so that it pages.
constexpr int uploaderSeeds = 23;
// Passed in ContactTexts. The direct mode's report message must contain it.
const QString reportMail = QStringLiteral("ops@example.org");

// Every test starts with empty tables, two registered accounts (the uploader and a reader), 23
// seeds by the uploader, and a started main window on the access its mode chooses.
class CommunityWindows : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        admin.clearTables();
        clearCommunityTables(admin);
        // Accounts are registered through the service even in the direct mode, so both modes share
        // the same account rows.
        ServiceClient registrar(serviceSettings());
        ASSERT_TRUE(registrar.registerAccount(gbk(uploader), password, uploaderQq, uploaderTel));
        ASSERT_TRUE(registrar.registerAccount(readerName, password, "12345", "13800000000"));
        // Seed n has n downloads, so the uploader's total is 1+2+…+23 = 276. The user-window test
        // computes that figure as 23*24/2.
        for (int n = 1; n <= uploaderSeeds; ++n)
            admin.run("INSERT INTO dunmerecat.sql_new (username, file_lj, title, dx, donlowd, text) VALUES ("
                      + hexLiteral(gbk(uploader)) + ", 'seed" + std::to_string(n) + ".torrent', "
                      + hexLiteral(gbk(QStringLiteral("种子%1").arg(n))) + ", '2KB', '" + std::to_string(n)
                      + "', 'd')");
        // The highest id belongs to seed 23. The user-window test expects the 23 ids to count down
        // from it by one each.
        newestId = admin.value("SELECT MAX(ID) FROM dunmerecat.sql_new");
        // The seed the user window opens: the oldest but two, first on its second page.
        putServerSeed("seed3.torrent", torrentOfSize(2000, 5));
        // Points the standard cache location into this test's temporary folder, so it starts empty
        // and is removed with the folder.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(folder.filePath(QStringLiteral("cache"))));
        if (GetParam() == Mode::Service)
            access = std::make_unique<ServiceClient>(serviceSettings());
        else
            access = std::make_unique<DirectCatalogueAccess>(databaseSettings(), ftpSettings());
        ContactTexts contacts;
        contacts.reportEmail = reportMail;
        window = std::make_unique<MainWindow>(*access, contacts);
        // An ASSERT in SetUp stops the test before its body runs.
        ASSERT_TRUE(showUntilStarted(*window));
    }
    void TearDown() override
    {
        EXPECT_TRUE(dialogs.unexpected().isEmpty()) << dialogs.unexpected().join("; ").toStdString();
        window.reset();
    }

    QTableView* list() { return seedList(*window); }
    // Logs the reader in through a real LoginWindow. Dialogs are cleared before and after, so only
    // the success box is checked and nothing is left over for the test's own assertions.
    void logIn()
    {
        dialogs.clear();
        LoginWindow login(*access, *window);
        login.show();
        control<QLineEdit>(login, "账号文本框")->setText(QString::fromStdString(readerName));
        control<QLineEdit>(login, "密码文本框")->setText(QString::fromStdString(password));
        control<QPushButton>(login, "按钮")->click();
        // Exactly one box, the success message, must be shown.
        ASSERT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("登陆成功")});
        dialogs.clear();
    }
    // Selects the list's row of the newest seed.
    void selectNewest()
    {
        // Finds the row by the id in column 0 rather than by position, so the list's sort order
        // does not matter.
        QAbstractItemModel* model = list()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == QString::fromStdString(newestId)) {
                list()->selectRow(row);
                return;
            }
        ADD_FAILURE() << "no row of seed " << newestId;
    }
    // Triggers each item of the 文件 menu whose text matches. An unmatched text triggers nothing and
    // raises no failure.
    void chooseItem(const char* text)
    {
        for (QAction* action : control<QMenu>(*window, "文件")->actions())
            if (action->text() == QString::fromUtf8(text))
                action->trigger();
    }
    // What 种子详情 shows of the newest seed's thanks, and whether it shows them at all.
    std::pair<bool, QString> detailsThanks()
    {
        // Builds the details window for seed 23 directly, from the same values that were inserted
        // for it.
        SeedDetailsWindow details(*access, {newestId, gbk(uploader), gbk(QStringLiteral("种子23")), "2KB", "", "23"},
                                  {}, window.get());
        std::pair<bool, QString> shown;
        // Armed before showAndWait. For up to 3000 tries it waits until loading ends, then reads
        // the thanks field and closes the window, which lets showAndWait return.
        whenFound([&]() -> QWidget* { return details.isLoaded() ? &details : nullptr; },
                  [&](QWidget*) {
                      auto* field = control<QLineEdit>(details, "赞数框");
                      shown = {field->isVisible(), field->text()};
                      details.close();
                  },
                  3000);
        details.showAndWait();
        return shown;
    }
    // admin.value returns text, so counts are compared as strings.
    std::string thanksRows() { return admin.value("SELECT COUNT(*) FROM dunmerecat.service_thanks"); }
    std::string reportRows() { return admin.value("SELECT COUNT(*) FROM dunmerecat.service_report"); }

    AdminDb admin;
    ScriptedDialogs dialogs;
    QTemporaryDir folder;
    std::unique_ptr<CatalogueAccess> access;
    std::unique_ptr<MainWindow> window;
    std::string newestId;
};

// Runs `act` and names the modal window it opened, if any (closed at once): none is expected.
QString modalOpenedBy(const std::function<void()>& act)
{
    // The result lives behind a shared_ptr that the callback holds by value, so the callback never
    // writes to a local variable that has gone. An empty name means no modal window was seen.
    auto opened = std::make_shared<QString>();
    whenFound([] { return QApplication::activeModalWidget(); },
              [opened](QWidget* modal) {
                  *opened = modal->metaObject()->className();
                  modal->close();
              },
              10);
    act();
    QTest::qWait(300);
    return *opened;
}

using ServiceMode = CommunityWindows;

// While logged out, the item only asks the user to log in and writes nothing. Once logged in, a
// second thanks is refused with the count, and the table keeps a single row.
TEST_P(ServiceMode, ThanksOnceAndAgainChangesNothingAndTheUserSeesIt)
{
    selectNewest();
    chooseItem("赞一下");
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("您尚未登录，请先登录！")});
    EXPECT_EQ(thanksRows(), "0");

    logIn();
    selectNewest();
    struct Case {
        const char* what;
        QString message;
    };
    const std::vector<Case> cases = {
        {"the first thanks", QStringLiteral("点赞成功！这个种子共有1个赞")},
        {"the same again", QStringLiteral("您已经赞过这个种子了（共1个赞）")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.clear();
        chooseItem("赞一下");
        EXPECT_EQ(dialogs.messageTexts(), QStringList{c.message});
        EXPECT_EQ(thanksRows(), "1");
        EXPECT_EQ(admin.value("SELECT seed_id FROM dunmerecat.service_thanks"), newestId);
    }
    // The state is also read back through the access layer, not just through the boxes.
    const SeedThanksState state = access->seedThanks(newestId);
    EXPECT_TRUE(state.known);
    EXPECT_EQ(state.count, 1u);
    EXPECT_TRUE(state.thanked);
}

TEST_P(ServiceMode, DetailsShowTheThanksAndWhetherTheUserGaveOne)
{
    struct Case {
        const char* what;
        std::function<void()> before;
        QString shown;
    };
    // The cases run in order and share state. The second logs in and thanks, the third logs out,
    // so the count stays at 1 but the user's own mark disappears.
    const std::vector<Case> cases = {
        {"none yet", [] {}, QStringLiteral("0")},
        {"thanked by the user", [&] {
             logIn();
             selectNewest();
             chooseItem("赞一下");
         },
         QStringLiteral("1（您已赞过）")},
        {"seen by someone else", [&] { access->logOut(); }, QStringLiteral("1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        EXPECT_EQ(detailsThanks(), std::make_pair(true, c.shown));
    }
}

TEST_P(ServiceMode, UserWindowShowsThePublicFieldsPagesAndOpensASeed)
{
    selectNewest();
    bool shown = false;
    QStringList firstPage;
    QStringList secondPage;
    QStringList everyText;
    QString detailsTitle;
    // Column 0 of the published-seeds table holds seed ids.
    const auto rowsOf = [](QTableWidget* table) {
        QStringList ids;
        for (int row = 0; row < table->rowCount(); ++row)
            ids << table->item(row, 0)->text();
        return ids;
    };
    // Gathers every label and every table cell, for the check that no private field is shown.
    const auto textsOf = [](QWidget* user) {
        QStringList texts;
        for (QLabel* label : user->findChildren<QLabel*>())
            texts << label->text();
        auto* table = user->findChild<QTableWidget*>();
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < table->columnCount(); ++column)
                texts << table->item(row, column)->text();
        return texts;
    };
    // The callback does all the checks and closes the window. chooseItem is expected to return
    // only after that, as the check of `shown` right after it shows.
    whenChildShown<UserWindow>(window.get(), [&](UserWindow* user) {
        shown = true;
        EXPECT_EQ(control<QLabel>(*user, "用户名")->text(), QStringLiteral("用户名：") + uploader);
        EXPECT_EQ(control<QLabel>(*user, "积分")->text(), QStringLiteral("积分：10"));
        EXPECT_TRUE(control<QLabel>(*user, "注册时间")->text().contains(QStringLiteral("20")));
        EXPECT_EQ(control<QLabel>(*user, "统计")->text(),
                  QStringLiteral("发布种子：%1　总下载次数：%2　收到的赞：0")
                      .arg(uploaderSeeds)
                      .arg(uploaderSeeds * (uploaderSeeds + 1) / 2));
        auto* table = control<QTableWidget>(*user, "发布的种子");
        auto* next = control<QPushButton>(*user, "下一页");
        firstPage = rowsOf(table);
        everyText << textsOf(user);
        // FARROWLIND_SCREENSHOTS=DIR keeps the window as the user sees it (for docs/).
        if (const QString shots = qEnvironmentVariable("FARROWLIND_SCREENSHOTS"); !shots.isEmpty())
            user->grab().save(shots + QStringLiteral("/user_window.png"));
        EXPECT_TRUE(next->isEnabled());
        // 23 seeds at 20 per page: after one Next the last three are shown and Next is disabled.
        QTest::mouseClick(next, Qt::LeftButton);
        secondPage = rowsOf(table);
        everyText << textsOf(user);
        EXPECT_FALSE(next->isEnabled());

        // A seed of the page opens its details, as a double click on its row does.
        whenChildShown<SeedDetailsWindow>(user, [&](SeedDetailsWindow* details) {
            whenFound([details]() -> QWidget* { return details->isLoaded() ? details : nullptr; },
                      [&detailsTitle, details](QWidget*) {
                          detailsTitle = control<QLineEdit>(*details, "标题框")->text();
                          details->close();
                      },
                      3000);
        });
        // Row 0 of the second page is the 21st newest: id newestId-20, which is seed 3, the one
        // whose torrent SetUp put on the server.
        const QRect cell = table->visualItemRect(table->item(0, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        user->close();
    });
    chooseItem("查看本用户信息");
    ASSERT_TRUE(shown);

    // Newest first, twenty to a page, then the rest.
    QStringList expected;
    // Ids count down from the newest. mid(0, 20) and mid(20) split the 23 ids into 20 and 3.
    for (int n = 0; n < uploaderSeeds; ++n)
        expected << QString::number(std::stoi(newestId) - n);
    EXPECT_EQ(firstPage, expected.mid(0, 20));
    EXPECT_EQ(secondPage, expected.mid(20));
    EXPECT_EQ(detailsTitle, QStringLiteral("种子3"));
    // Nothing the owner did not publish: no contact, no password hash.
    const std::string hash = admin.value("SELECT pwd FROM dunmerecat.sql_admin WHERE username = "
                                         + hexLiteral(gbk(uploader)));
    for (const QString& text : everyText)
        for (const std::string& secret : {uploaderQq, uploaderTel, hash})
            EXPECT_FALSE(text.contains(QString::fromStdString(secret))) << text.toStdString();
    EXPECT_TRUE(dialogs.messageTexts().isEmpty());
}

TEST_P(ServiceMode, AnUnknownAccountHasNoPage)
{
    // Every seed now names an account that was never registered. After the 按钮6 click, the test
    // waits until the list shows all 23 rows again.
    admin.run("UPDATE dunmerecat.sql_new SET username = 'nobody-here'");
    control<QPushButton>(*window, "按钮6")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list()->model()->rowCount() == uploaderSeeds; }, 30000));
    selectNewest();
    // No window opens; only the box saying the account does not exist is shown.
    EXPECT_EQ(modalOpenedBy([&] { chooseItem("查看本用户信息"); }), QString());
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("没有这个用户")});
}

TEST_P(ServiceMode, ReportGivesAReasonAndNoteIsReceivedAndASecondOpenOneIsRefused)
{
    logIn();
    selectNewest();
    struct Case {
        const char* what;
        bool submit;
        QStringList messages;
        const char* rows;
    };
    // The cases run in order against the same seed. Cancelling stores nothing, so the first report
    // that is submitted is the one stored, and the next one is refused while it is open.
    const std::vector<Case> cases = {
        {"cancelled", false, {}, "0"},
        {"the first report", true, {QStringLiteral("举报已收到，谢谢！管理员会尽快处理。")}, "1"},
        {"a second while the first is open", true, {QStringLiteral("您对该种子的举报正在处理中")}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.clear();
        QStringList reasons;
        bool shown = false;
        whenChildShown<ReportDialog>(window.get(), [&](ReportDialog* report) {
            shown = true;
            auto* box = control<QComboBox>(*report, "举报原因");
            for (int i = 0; i < box->count(); ++i)
                reasons << box->itemText(i);
            report->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(report));
            box->setFocus();
            if (QApplication::focusWidget() != box)
                return ADD_FAILURE() << "the reasons do not take the focus";
            // One Down from the first reason picks the second, which the final row check expects
            // to be stored as "harmful".
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            auto* note = control<QLineEdit>(*report, "补充说明");
            note->setFocus();
            if (QApplication::focusWidget() != note)
                return ADD_FAILURE() << "the note does not take the focus";
            // Text GBK cannot hold is refused at the box; Chinese text arrives as an input
            // method commits it.
            QInputMethodEvent foreign;
            // A character GBK cannot hold, committed the way an input method commits text, must
            // leave the note empty.
            foreign.setCommitString(QStringLiteral("\U0001F600"));
            QApplication::sendEvent(QApplication::focusWidget(), &foreign);
            EXPECT_EQ(note->text(), QString());
            QInputMethodEvent typed;
            typed.setCommitString(QStringLiteral("内容与标题不符"));
            QApplication::sendEvent(QApplication::focusWidget(), &typed);
            if (c.submit)
                QTest::mouseClick(control<QPushButton>(*report, "提交举报"), Qt::LeftButton);
            else
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        });
        // 按钮2 is the report button that opens the report dialog.
        control<QPushButton>(*window, "按钮2")->click();
        ASSERT_TRUE(shown);
        EXPECT_EQ(reasons, (QStringList{QStringLiteral("虚假或损坏"), QStringLiteral("有害内容"),
                                        QStringLiteral("标题不符"), QStringLiteral("重复发布"), QStringLiteral("其他")}));
        EXPECT_EQ(dialogs.messageTexts(), c.messages);
        EXPECT_EQ(reportRows(), c.rows);
    }
    // Only the first submitted report is stored, with the reader's name, the reason's stored key,
    // and the note in GBK.
    const auto rows = admin.rows("SELECT seed_id, reporter, reason, note FROM dunmerecat.service_report");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0][0], newestId);
    EXPECT_EQ(*rows[0][1], readerName);
    EXPECT_EQ(*rows[0][2], "harmful");
    EXPECT_EQ(*rows[0][3], gbk(QStringLiteral("内容与标题不符")));
}

// This suite runs in the service mode only.
INSTANTIATE_TEST_SUITE_P(Community, ServiceMode, ::testing::Values(Mode::Service),
                         [](const ::testing::TestParamInfo<Mode>&) { return "Service"; });

// The direct mode offers none of them: the items stay as they were, logged in or not.
using DirectMode = CommunityWindows;

TEST_P(DirectMode, TheThreeItemsBehaveAsBefore)
{
    struct Case {
        const char* what;
        std::function<void()> act;
        QStringList messages;
    };
    // The box text shown by the direct mode's report button, which contains the report address
    // from ContactTexts.
    const QString report = QStringLiteral("请把需要举报的上传者ID与违规事项的证据发送到") + reportMail
                           + QStringLiteral("邮箱，最好有截图为证\r\n一经查证为事实，将作查封ID处理！");
    const std::vector<Case> cases = {
        {"赞一下", [&] { chooseItem("赞一下"); }, {}},
        {"查看本用户信息", [&] { chooseItem("查看本用户信息"); }, {}},
        {"举报", [&] { control<QPushButton>(*window, "按钮2")->click(); }, {report}},
    };
    // The logged-out pass runs first, because the logged-in pass begins with logIn.
    for (const bool loggedIn : {false, true}) {
        if (loggedIn)
            logIn();
        selectNewest();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (loggedIn ? " logged in" : " logged out"));
            dialogs.clear();
            // No modal window may open, and neither a user window nor a report dialog may exist
            // afterwards.
            EXPECT_EQ(modalOpenedBy(c.act), QString());
            EXPECT_EQ(dialogs.messageTexts(), c.messages);
            EXPECT_EQ(window->findChild<UserWindow*>(), nullptr);
            EXPECT_EQ(window->findChild<ReportDialog*>(), nullptr);
        }
    }
    // Nothing was written to the thanks or report tables.
    EXPECT_EQ(thanksRows(), "0");
    EXPECT_EQ(reportRows(), "0");
    // In the direct mode the details window does not show the thanks field.
    EXPECT_FALSE(detailsThanks().first);
}

// This suite runs in the direct mode only.
INSTANTIATE_TEST_SUITE_P(Community, DirectMode, ::testing::Values(Mode::Direct),
                         [](const ::testing::TestParamInfo<Mode>&) { return "Direct"; });

} // namespace
