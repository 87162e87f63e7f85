// The window thread keeps turning while the network waits: on a server that never answers, on
// a table that another session holds locked, on an FTP server that stops mid-conversation.
#include "core/client_session.h"
#include "core/seed_file_store.h"
#include "tests/support/silent_server.h"
#include "tests/support/test_environment.h"
#include "tests/ui/support/scripted_dialogs.h"
#include "tests/ui/support/window_waits.h"
#include "ui/main_window.h"
#include "ui/transfer_progress.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace farrowlind;
using namespace farrowlind::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int tickMs = 50;
constexpr double allowedLateMs = 200;
// Short bounds, so that waiting them out keeps the test short.
const DbGateway::Timeouts shortBounds{2, 2, 2};
const std::string seedBytes(64 * 1024, 's');

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A timer on the window thread that notes its longest gap between two ticks.
class TickWatch {
public:
    TickWatch()
    {
        timer_.setInterval(tickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            longestMs_ = std::max(longestMs_, std::chrono::duration<double, std::milli>(now - last_).count());
            last_ = now;
        });
        last_ = Clock::now();
        timer_.start();
    }
    double longestGapMs() const { return longestMs_; }

private:
    QTimer timer_;
    Clock::time_point last_;
    double longestMs_ = 0;
};

// When a widget first painted.
class FirstPaint : public QObject {
public:
    std::atomic<Clock::time_point> at{};

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && at.load() == Clock::time_point())
            at = Clock::now();
        return false;
    }
};

// The FTP server's sessions stop answering while it lives.
struct FrozenStore {
    FrozenStore() { freezeFtpSessions(true); }
    ~FrozenStore() { freezeFtpSessions(false); }
};

class ResponsivenessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        admin.clearTables();
        admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, `donlowd`, `text`) "
                  "VALUES ('someone', 'big.torrent', 'big', '64KB', '7', 'x')");
        putServerSeed("big.torrent", seedBytes);
    }
    void TearDown() override
    {
        EXPECT_TRUE(dialogs.unexpected().isEmpty()) << dialogs.unexpected().join("; ").toStdString();
    }

    // Shows the main window and waits until its start sequence has ended.
    void openWindow(DatabaseSettings database = databaseSettings(), FtpSettings ftp = ftpSettings())
    {
        session = std::make_unique<ClientSession>(database);
        session->db.setTimeouts(shortBounds);
        store = std::make_unique<SeedFileStore>(ftp);
        window = std::make_unique<MainWindow>(*session, *store, ContactTexts{});
        window->installEventFilter(&firstPaint);
        QSignalSpy started(window.get(), &MainWindow::started);
        shownAt = Clock::now();
        window->show();
        ASSERT_TRUE(!started.isEmpty() || started.wait(60000));
        startedMs = msSince(shownAt);
    }

    QTableView* list() { return window->findChild<QTableView*>(QStringLiteral("超级列表框1")); }
    void download()
    {
        session->loggedIn = true;
        list()->selectRow(0);
        for (QAction* action : window->findChild<QMenu*>(QStringLiteral("文件"))->actions())
            if (action->text() == QStringLiteral("下载"))
                action->trigger();
    }

    AdminDb admin;
    ScriptedDialogs dialogs;
    FirstPaint firstPaint;
    std::unique_ptr<ClientSession> session;
    std::unique_ptr<SeedFileStore> store;
    std::unique_ptr<MainWindow> window;
    Clock::time_point shownAt;
    double startedMs = 0;
};

TEST_F(ResponsivenessTest, StartUpOnADatabaseThatNeverAnswersEndsEmptyWithinTheConnectBound)
{
    SilentServer silent;
    DatabaseSettings database = databaseSettings();
    database.port = silent.port();
    TickWatch ticks;
    openWindow(database);

    // The window was on screen before the first connection came in, and only one came.
    ASSERT_EQ(silent.acceptedConnections(), 1);
    EXPECT_NE(firstPaint.at.load(), Clock::time_point());
    EXPECT_LT(firstPaint.at.load(), silent.firstAccepted());
    EXPECT_GE(startedMs, shortBounds.connect * 1000 - 100);
    EXPECT_LE(startedMs, shortBounds.connect * 1000 + 1500);
    EXPECT_LE(ticks.longestGapMs(), tickMs + allowedLateMs);
    // A database that does not connect: an empty list, no message, no store.
    EXPECT_EQ(list()->model()->rowCount(), 0);
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_FALSE(store->isConnected());
}

TEST_F(ResponsivenessTest, ARefreshWaitingOnALockedTableEndsEmptyWithinTheReadBoundAndIsNotRepeated)
{
    openWindow();
    ASSERT_EQ(list()->model()->rowCount(), 1);
    AdminDb locker;
    locker.run("LOCK TABLES dunmerecat.sql_new WRITE");
    admin.startStatementLog();
    TickWatch ticks;
    // A second click while the first refresh waits is dropped, as the platform delivers it.
    auto* refresh = window->findChild<QPushButton*>(QStringLiteral("按钮6"));
    QTimer::singleShot(500, [&] {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          refresh->mapTo(window.get(), refresh->rect().center()));
    });
    const Clock::time_point clicked = Clock::now();
    refresh->click();
    const double waitedMs = msSince(clicked);

    EXPECT_GE(waitedMs, shortBounds.read * 1000 - 100);
    EXPECT_LE(waitedMs, shortBounds.read * 1000 + 1500);
    EXPECT_LE(ticks.longestGapMs(), tickMs + allowedLateMs);
    EXPECT_EQ(list()->model()->rowCount(), 0);
    EXPECT_TRUE(dialogs.messages().empty());
    const std::vector<std::string> statements = admin.loggedStatements();
    EXPECT_EQ(std::count(statements.begin(), statements.end(), "select * from `sql_new`"), 1)
        << "neither the time-out nor the second click sent it again";
    locker.run("UNLOCK TABLES");

    refresh->click();
    EXPECT_EQ(list()->model()->rowCount(), 1);
}

TEST_F(ResponsivenessTest, ADownloadFromAServerThatStopsAnsweringKeepsTheWindowTurning)
{
    openWindow();
    ASSERT_TRUE(store->isConnected());
    QTemporaryDir folder;
    const QString destination = folder.filePath(QStringLiteral("big.torrent"));
    dialogs.answerNextFileDialog(destination);
    freezeFtpSessions(true);
    QTimer::singleShot(1500, [] { freezeFtpSessions(false); });
    TickWatch ticks;
    const Clock::time_point started = Clock::now();
    download();

    EXPECT_GE(msSince(started), 1400);
    EXPECT_LE(ticks.longestGapMs(), tickMs + allowedLateMs);
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("下载完成！")});
    EXPECT_EQ(readFileBytes(QFile::encodeName(destination).toStdString()), seedBytes);
}

TEST_F(ResponsivenessTest, AStoreThatTricklesItsGreetingIsGivenUpWithTheWindowShown)
{
    SilentServer trickle(2s);
    FtpSettings ftp = ftpSettings();
    ftp.port = trickle.port();
    bool windowShownAtWarning = false;
    dialogs.onMessage = [&] {
        windowShownAtWarning = window->isVisible() && list()->model()->rowCount() == 1;
    };
    TickWatch ticks;
    openWindow(databaseSettings(), ftp);

    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("链接FTP服务器失败，无法进行文件下载！")});
    EXPECT_TRUE(windowShownAtWarning);
    EXPECT_LE(ticks.longestGapMs(), tickMs + allowedLateMs);
    EXPECT_FALSE(store->isConnected());
}

TEST_F(ResponsivenessTest, ACancelledDownloadEndsSilentlyAndLeavesTheDestinationAsItWas)
{
    openWindow();
    QTemporaryDir folder;
    const QString destination = folder.filePath(QStringLiteral("big.torrent"));
    const std::string earlier = "the file the user had";
    {
        QFile file(destination);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(earlier.data(), static_cast<qint64>(earlier.size()));
    }
    dialogs.answerNextFileDialog(destination);
    double shownAfterMs = 0;
    QString shownName;
    const Clock::time_point started = Clock::now();
    whenChildShown<TransferProgressWindow>(window.get(), [&](TransferProgressWindow* progress) {
        shownAfterMs = msSince(started);
        shownName = progress->findChild<QLabel*>(QStringLiteral("种子名称"))->text();
        QTest::mouseClick(progress->findChild<QPushButton*>(QStringLiteral("取消按钮")), Qt::LeftButton);
    });
    TickWatch ticks;
    {
        FrozenStore frozen;
        download();
    }

    EXPECT_GE(shownAfterMs, 450);
    EXPECT_EQ(shownName, QStringLiteral("big.torrent"));
    EXPECT_LE(ticks.longestGapMs(), tickMs + allowedLateMs);
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_EQ(readFileBytes(QFile::encodeName(destination).toStdString()), earlier);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.torrent"});
    EXPECT_EQ(admin.value("SELECT donlowd FROM dunmerecat.sql_new"), "7");
    EXPECT_EQ(window->findChild<TransferProgressWindow*>(), nullptr);
}

// The close box or Esc while a transfer stalls: the transfer is cancelled and the window
// closes once it has ended, with both connections closed and nothing left on the disk.
TEST_F(ResponsivenessTest, ClosingTheMainWindowDuringATransferCancelsItAndClosesCleanly)
{
    const std::vector<std::pair<const char*, std::function<void(QWidget*)>>> closings = {
        {"close box", [](QWidget* shown) { shown->close(); }},
        {"Esc", [](QWidget* shown) { QTest::keyClick(shown, Qt::Key_Escape); }},
    };
    for (const auto& [how, close] : closings) {
        SCOPED_TRACE(how);
        openWindow();
        QTemporaryDir folder;
        dialogs.clear();
        dialogs.answerNextFileDialog(folder.filePath(QStringLiteral("big.torrent")));
        bool stillShownAfterClose = false;
        whenChildShown<TransferProgressWindow>(window.get(), [&](TransferProgressWindow*) {
            close(window.get());
            stillShownAfterClose = window->isVisible();
        });
        TickWatch ticks;
        {
            FrozenStore frozen;
            download();
        }

        EXPECT_TRUE(stillShownAfterClose);   // closed only once the transfer had ended
        EXPECT_FALSE(window->isVisible());
        EXPECT_LE(ticks.longestGapMs(), tickMs + allowedLateMs);
        EXPECT_TRUE(dialogs.messages().empty());
        EXPECT_FALSE(session->db.isConnected());
        EXPECT_FALSE(store->isConnected());
        EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_EQ(admin.value("SELECT donlowd FROM dunmerecat.sql_new"), "7");
        window.reset();
    }
}

TEST(TransferProgressText, ShowsTheBytesDoneOfTheTotalAndTheRate)
{
    const struct { std::uint64_t done, total; double rate; QString text; } cases[] = {
        {0, 0, 0, QStringLiteral("0 B，0 B/s")},
        {1536, 0, 512, QStringLiteral("1.5 KB，512 B/s")},
        {32768, 65536, 20480, QStringLiteral("32.0 KB / 64.0 KB，20.0 KB/s")},
        {1048576, 1048576, 2097152, QStringLiteral("1.0 MB / 1.0 MB，2.0 MB/s")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransferProgressWindow::progressText(c.done, c.total, c.rate), c.text);
}

} // namespace
