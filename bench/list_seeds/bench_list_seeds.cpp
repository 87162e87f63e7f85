// Usage: FARROWLIND_SETTINGS=<run>/farrowlind.ini bench_list_seeds [rounds] — fills sql_new with
// 100,000 rows, times the core's listing, the mariadb client's dump of the same table and a main
// window refresh, prints medians, ratios and peak memory, and empties sql_new again.
#include "core/client_session.h"
#include "core/process_memory.h"
#include "core/seed_catalogue.h"
#include "core/seed_file_store.h"
#include "tests/support/test_environment.h"
#include "ui/fonts.h"
#include "ui/main_window.h"
#include "ui/user_dialogs.h"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTableView>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace farrowlind;

namespace {

constexpr int seedCount = 100000;
constexpr int defaultRounds = 5;

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

long peakKb(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// Rows shaped like real ones: Chinese titles and user names (GBK), sizes, counts.
void fillCatalogue(testing::AdminDb& admin)
{
    admin.run("TRUNCATE TABLE dunmerecat.sql_new");
    admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, `donlowd`, `text`) "
              "SELECT CONCAT(X'D3C3BBA7', seq % 500), CONCAT('seed-', seq, '.torrent'), "
              "CONCAT(X'D6D6D7D3CEC4BCFE20', seq, ' 1080p'), CONCAT(seq % 1024 + 1, 'KB'), seq % 100, "
              "X'B9D9B7BDBEB5CFF1B5C4D6D6D7D3' FROM seq_1_to_" + std::to_string(seedCount));
}

// The same table dumped by the mariadb client over TCP; the password goes through the
// environment, never the command line.
void dumpWithClient(const DatabaseSettings& db)
{
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MYSQL_PWD"), QString::fromStdString(db.password));
    client.setProcessEnvironment(environment);
    client.setStandardOutputFile(QProcess::nullDevice());
    client.start(QStringLiteral("mariadb"),
                 {QStringLiteral("-h") + QString::fromStdString(db.host),
                  QStringLiteral("-P") + QString::number(db.port),
                  QStringLiteral("-u") + QString::fromStdString(db.user),
                  QString::fromStdString(db.database), QStringLiteral("-e"),
                  QStringLiteral("select * from sql_new")});
    if (!client.waitForFinished(-1) || client.exitCode() != 0)
        std::fprintf(stderr, "mariadb client failed: %s\n", client.readAllStandardError().constData());
}

// Nothing of the window may stop the run with a box.
class SilentDialogs : public DialogAnswerer {
public:
    bool answerMessage(QWidget*, const MessageRequest& request) override
    {
        std::fprintf(stderr, "message: %s\n", request.text.toUtf8().constData());
        return false;
    }
    std::optional<QString> answerSaveFile(QWidget*, const SaveFileRequest&) override { return std::nullopt; }
    std::optional<QString> answerOpenFile(QWidget*, const OpenFileRequest&) override { return std::nullopt; }
};

void report(const char* what, double medianMs, double baseMs)
{
    std::printf("%-34s median %9.1f ms   x%.2f of listSeeds\n", what, medianMs, medianMs / baseMs);
}

} // namespace

int main(int argc, char** argv)
{
    keepFreedMemoryForReuse();   // as the program does at start
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installFontFallbacks();
    const int roundCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : defaultRounds;

    testing::AdminDb admin;
    fillCatalogue(admin);
    const DatabaseSettings db = testing::databaseSettings();
    std::printf("rows in sql_new: %s, rounds: %d\n",
                admin.value("SELECT COUNT(*) FROM dunmerecat.sql_new").c_str(), roundCount);

    // Each round times all three one after the other, after a first round that is not counted,
    // so that the server's own background work after the fill and a busy machine weigh on all
    // three alike.
    ClientSession listingSession(db);
    listingSession.open();
    std::size_t listed = 0;
    const auto listOnce = [&] { listed = SeedCatalogue(listingSession.db).listSeeds().size(); };
    listOnce();
    const long peakAfterListing = peakKb(RUSAGE_SELF);

    SilentDialogs silent;
    installDialogAnswerer(&silent);
    ClientSession windowSession(db);
    SeedFileStore store(testing::ftpSettings());
    MainWindow window(windowSession, store, {});
    window.show();
    QApplication::processEvents();
    auto* refresh = window.findChild<QPushButton*>(QStringLiteral("按钮6"));
    auto* list = window.findChild<QTableView*>(QStringLiteral("超级列表框1"));
    // The click and the repaint that follows it: what the user waits for.
    const auto refreshOnce = [&] {
        refresh->click();
        QApplication::processEvents();
    };

    std::vector<double> listTimes, clientTimes, refreshTimes;
    for (int round = 0; round <= roundCount; ++round) {
        const double listMs = millisecondsOf(listOnce);
        const double clientMs = millisecondsOf([&] { dumpWithClient(db); });
        const double refreshMs = millisecondsOf(refreshOnce);
        if (round == 0)
            continue;
        listTimes.push_back(listMs);
        clientTimes.push_back(clientMs);
        refreshTimes.push_back(refreshMs);
    }
    const int shown = list->model()->rowCount();
    installDialogAnswerer(nullptr);
    const long peakAfterWindow = peakKb(RUSAGE_SELF);
    const double listMs = median(listTimes);
    const double clientMs = median(clientTimes);
    const double refreshMs = median(refreshTimes);

    std::printf("listed by listSeeds: %zu, shown by the window: %d\n", listed, shown);
    report("SeedCatalogue::listSeeds", listMs, listMs);
    report("mariadb client dump (TCP)", clientMs, listMs);
    report("main window refresh (按钮6)", refreshMs, listMs);
    // The client's own peak is not shown: a child's figure starts from the RSS of this process,
    // which it shares until it executes the client.
    std::printf("peak memory (ru_maxrss): %ld KB after one listing, %ld KB with the window's list\n",
                peakAfterListing, peakAfterWindow);

    admin.run("TRUNCATE TABLE dunmerecat.sql_new");
    return 0;
}
