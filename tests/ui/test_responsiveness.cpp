// The window thread keeps turning while the network waits: on a server that never answers, on
// a table that another session holds locked, on an FTP server that stops mid-conversation.
#include "core/catalogue_access.h"
#include "core/client_session.h"
#include "core/seed_file_store.h"
#include "tests/support/silent_server.h"
#include "tests/support/test_environment.h"
#include "tests/ui/support/named_controls.h"
#include "tests/ui/support/scripted_dialogs.h"
#include "tests/ui/support/window_waits.h"
#include "ui/background_step.h"
#include "ui/exit_signals.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/transfer_progress.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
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
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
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
        access = std::make_unique<DirectCatalogueAccess>(database, ftp);
        session = &access->session();
        session->db.setTimeouts(shortBounds);
        store = &access->store();
        window = std::make_unique<MainWindow>(*access, ContactTexts{});
        window->installEventFilter(&firstPaint);
        QSignalSpy started(window.get(), &MainWindow::started);
        shownAt = Clock::now();
        window->show();
        ASSERT_TRUE(!started.isEmpty() || started.wait(60000));
        startedMs = msSince(shownAt);
    }

    QTableView* list() { return seedList(*window); }
    QPushButton* button(const char* name) { return window->findChild<QPushButton*>(QString::fromUtf8(name)); }
    QWidget* findBar() { return window->findChild<QWidget*>(QStringLiteral("findBar")); }
    // Clicks 刷新资源 while another session holds the catalogue locked: the refresh waits out
    // the read bound, `during` runs meanwhile, and the lock goes when the refresh has ended.
    void refreshOnALockedTable(const std::function<void()>& during)
    {
        AdminDb locker;
        locker.run("LOCK TABLES dunmerecat.sql_new WRITE");
        QTimer::singleShot(300, window.get(), during);
        button("按钮6")->click();
        locker.run("UNLOCK TABLES");
    }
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
    std::unique_ptr<DirectCatalogueAccess> access;
    ClientSession* session = nullptr;
    SeedFileStore* store = nullptr;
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

// The close box, or the program told to end (Ctrl+C, SIGTERM, SIGHUP), while a transfer stalls:
// the transfer is cancelled and the window closes once it has ended, with both connections
// closed and nothing left on the disk.
TEST_F(ResponsivenessTest, ClosingTheMainWindowDuringATransferCancelsItAndClosesCleanly)
{
    const std::vector<std::pair<const char*, std::function<void(QWidget*)>>> closings = {
        {"close box", [](QWidget* shown) { shown->close(); }},
        {"SIGTERM", [](QWidget*) { std::raise(SIGTERM); }},
        {"SIGHUP", [](QWidget*) { std::raise(SIGHUP); }},
        {"Ctrl+C", [](QWidget*) { std::raise(SIGINT); }},
    };
    const ExitSignals endOnSignal(closeEveryWindow);
    for (const auto& [how, close] : closings) {
        SCOPED_TRACE(how);
        openWindow();
        QTemporaryDir folder;
        dialogs.clear();
        dialogs.answerNextFileDialog(folder.filePath(QStringLiteral("big.torrent")));
        bool stillShownAfterClose = false;
        whenChildShown<TransferProgressWindow>(window.get(), [&](TransferProgressWindow*) {
            close(window.get());
            QTimer::singleShot(100, [&] { stillShownAfterClose = window->isVisible(); });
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

// What Esc closes depends on the state the step is about to change, so during a step it closes
// nothing: not the window, not the find bar. Afterwards it does what it always does.
TEST_F(ResponsivenessTest, EscDuringAStepClosesNothing)
{
    const struct {
        const char* what;
        bool findBarOpen;
        bool focusInTheBar;
    } cases[] = {{"find bar open, list focused", true, false},
                 {"find bar open, its box focused", true, true},
                 {"find bar closed", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool findBarOpen = c.findBarOpen;
        openWindow();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        if (findBarOpen)
            QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        if (!c.focusInTheBar)
            list()->setFocus();
        QWidget* const focused = QApplication::focusWidget();
        refreshOnALockedTable([&] {
            QTest::keyClick(focused, Qt::Key_Escape);
            QTest::keyClick(window.get(), Qt::Key_Escape);
            QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        });
        QTest::qWait(100);

        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(findBar()->isVisible(), findBarOpen);
        EXPECT_EQ(QApplication::focusWidget(), focused);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(findBar()->isVisible());
        EXPECT_EQ(window->isVisible(), findBarOpen);
        EXPECT_TRUE(dialogs.messages().empty());
        window.reset();
    }
}

// A screen reader or voice control presses a button through its accessibility action, which
// clicks it a moment later; a timer clicks one. During a step neither starts anything: no second
// listing, no window, no message. Afterwards every control takes input as before.
TEST_F(ResponsivenessTest, NeitherAnAccessibilityPressNorATimerStartsAnythingDuringAStep)
{
    openWindow();
    list()->setFocus();
    const char* const buttons[] = {"按钮6", "按钮4", "按钮5", "按钮1"};   // 刷新资源, 登录, 注销, 上传
    bool windowOpened = false;
    whenFound([] { return static_cast<QWidget*>(qobject_cast<LoginWindow*>(QApplication::activeModalWidget())); },
              [&](QWidget* opened) {
                  windowOpened = true;
                  opened->close();
              });
    admin.startStatementLog();
    refreshOnALockedTable([&] {
        for (const char* name : buttons) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button(name));
            ASSERT_NE(accessible, nullptr);
            ASSERT_NE(accessible->actionInterface(), nullptr);
            accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QTimer::singleShot(0, button(name), &QPushButton::click);
        }
    });
    QTest::qWait(500);   // past the pressed look of an accessibility press

    const std::vector<std::string> statements = admin.loggedStatements();
    EXPECT_EQ(std::count(statements.begin(), statements.end(), "select * from `sql_new`"), 1);
    EXPECT_FALSE(windowOpened);
    EXPECT_TRUE(dialogs.messages().empty());
    for (const char* name : buttons)
        EXPECT_TRUE(button(name)->isEnabled()) << name;
    EXPECT_EQ(window->focusWidget(), list());
    button("按钮6")->click();
    EXPECT_EQ(list()->model()->rowCount(), 1);
}

// One step at a time: a step asked for meanwhile is refused and its call never runs. Every
// window but the responsive one is disabled meanwhile, and afterwards each has the enabled
// state and the focus it had.
TEST(BackgroundStep, RunsOneAtATimeAndGivesEveryWindowBackItsState)
{
    QWidget main;
    auto* edit = new QLineEdit(&main);
    auto* press = new QPushButton(&main);
    press->move(0, 40);
    QWidget keptDisabled;
    keptDisabled.setEnabled(false);
    QWidget responsive;
    for (QWidget* shown : {&main, &keptDisabled, &responsive})
        shown->show();
    edit->setFocus();

    bool pressEnabledDuring = true;
    bool responsiveEnabledDuring = false;
    std::atomic<bool> innerRan{false};
    StepEnd inner = StepEnd::Finished;
    QTimer::singleShot(100, [&] {
        pressEnabledDuring = press->isEnabled();
        responsiveEnabledDuring = responsive.isEnabled();
        inner = runStep(&main, [&] { innerRan = true; });
    });
    const StepEnd outer = runStep(&main, [] { std::this_thread::sleep_for(400ms); }, StepOptions{&responsive, {}});

    EXPECT_EQ(outer, StepEnd::Finished);
    EXPECT_EQ(inner, StepEnd::Refused);
    EXPECT_FALSE(innerRan);
    EXPECT_FALSE(pressEnabledDuring);
    EXPECT_TRUE(responsiveEnabledDuring);
    EXPECT_TRUE(press->isEnabled());
    EXPECT_TRUE(main.isEnabled());
    EXPECT_FALSE(keptDisabled.isEnabled());
    EXPECT_EQ(main.focusWidget(), edit);
    EXPECT_EQ(runStep(&main, [] {}), StepEnd::Finished) << "the next step runs";
}

// A change asked for just before a step is painted after it, and so is every later one, with no
// input to wake the window: an update request that reached it while its updates were off must
// not leave it with its old picture (under X: an empty list and a clock that stood still).
TEST(BackgroundStep, AWindowKeepsPaintingAfterAStepWithoutInput)
{
    QWidget main;
    auto* clock = new QLabel(QStringLiteral("0"), &main);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    clock->setText(QStringLiteral("1"));
    EXPECT_EQ(runStep(&main, [] { std::this_thread::sleep_for(200ms); }), StepEnd::Finished);
    FirstPaint painted;
    clock->installEventFilter(&painted);
    clock->setText(QStringLiteral("2"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return painted.at.load() != Clock::time_point(); }, 1000));
}

// Once the transfer says it can no longer be undone, the progress window says so, and Cancel,
// Esc and its close box do nothing. The owner closed meanwhile still learns that it took effect.
TEST(TransferProgress, OnceATransferCanNoLongerBeUndoneItsCancelIsOff)
{
    QWidget owner;
    owner.show();
    struct Seen {
        bool cancelEnabled = false;
        bool noteShown = false;
    };
    Seen before, after;
    bool shownAfterCloseAttempts = false;
    QString note;
    const auto look = [&owner](Seen& seen) {
        auto* progress = owner.findChild<TransferProgressWindow*>();
        ASSERT_NE(progress, nullptr);
        seen.cancelEnabled = progress->findChild<QPushButton*>(QStringLiteral("取消按钮"))->isEnabled();
        seen.noteShown = progress->findChild<QLabel*>(QStringLiteral("发布说明"))->isVisible();
    };
    QTimer::singleShot(700, [&] { look(before); });
    QTimer::singleShot(1300, [&] {
        look(after);
        auto* progress = owner.findChild<TransferProgressWindow*>();
        note = progress->findChild<QLabel*>(QStringLiteral("发布说明"))->text();
        QTest::mouseClick(progress->findChild<QPushButton*>(QStringLiteral("取消按钮")), Qt::LeftButton);
        QTest::keyClick(progress, Qt::Key_Escape);
        progress->close();
        shownAfterCloseAttempts = progress->isVisible();
        owner.close();
    });
    std::atomic<bool> cancelled{false};
    const StepOutcome<TransferOutcome> outcome = runTransfer(
        &owner, QStringLiteral("x.torrent"), [&](const TransferProgress& progress, const TransferCommitted& committed) {
            for (const Clock::time_point end = Clock::now() + 900ms; Clock::now() < end;) {
                cancelled = cancelled || !progress(1, 2);
                std::this_thread::sleep_for(20ms);
            }
            committed();
            std::this_thread::sleep_for(900ms);
            return TransferOutcome::Done;
        });

    EXPECT_TRUE(before.cancelEnabled);
    EXPECT_FALSE(before.noteShown);
    EXPECT_FALSE(after.cancelEnabled);
    EXPECT_TRUE(after.noteShown);
    EXPECT_EQ(note, QStringLiteral("正在发布，已不能取消"));
    EXPECT_TRUE(shownAfterCloseAttempts);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(outcome.end, StepEnd::WindowClosed);
    EXPECT_EQ(outcome.result, TransferOutcome::Done);
    EXPECT_FALSE(owner.isVisible());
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
