// Usage: FARROWLIND_SETTINGS=<run>/farrowlind.ini bench_list_seeds [--rows N] [--rounds R] —
// fills sql_new with N rows (100,000 by default), times the core's listing against a bare
// streaming Connector/C loop (the floor) and the mariadb client, then the main window's
// refresh and the longest the window thread went without turning during one, and the find bar's
// filter over the listing, and the same listing through the catalogue service
// (farrowlind-service.ini beside the settings file) with the bytes each mode moves, and a
// start with the listing kept from the last run: nothing changed, then 1,000 changes; prints
// medians, ratios, peak memory and a last `summary` line, and empties sql_new.
#include "core/catalogue_access.h"
#include "core/client_session.h"
#include "core/listing_cache.h"
#include "core/program_settings.h"
#include "core/seed_catalogue.h"
#include "core/seed_file_store.h"
#include "core/seed_filter.h"
#include "core/service_client.h"
#include "tests/support/test_environment.h"
#include "ui/fonts.h"
#include "ui/main_window.h"
#include "ui/user_dialogs.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <mysql.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace farrowlind;

namespace {

constexpr const char* listStatement = "select * from `sql_new`";

struct Options {
    int rows = 100000;
    int rounds = 5;
};

Options readOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--rows") == 0)
            options.rows = value;
        else if (std::strcmp(argv[i], "--rounds") == 0)
            options.rounds = value;
    }
    return options;
}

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

double peakMb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Rows shaped like real ones: Chinese titles and user names (GBK), sizes, counts, and a
// description that no listing shows.
void fillCatalogue(testing::AdminDb& admin, int rows)
{
    admin.run("TRUNCATE TABLE dunmerecat.sql_new");
    admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, `donlowd`, `text`) "
              "SELECT CONCAT(X'D3C3BBA7', seq % 500), CONCAT('seed-', seq, '.torrent'), "
              "CONCAT(X'D6D6D7D3CEC4BCFE20', seq, ' 1080p'), CONCAT(seq % 1024 + 1, 'KB'), seq % 100, "
              "X'B9D9B7BDBEB5CFF1B5C4D6D6D7D3' FROM seq_1_to_" + std::to_string(rows));
}

// The least any client of this library can do: stream the same statement's rows, touch every
// field, keep nothing.
class FloorClient {
public:
    explicit FloorClient(const DatabaseSettings& db)
        : connection_(mysql_init(nullptr))
    {
        mysql_options(connection_.get(), MYSQL_SET_CHARSET_NAME, "gb2312");
        // Encrypted as the program's own connection is, so that both pay for TLS.
        const my_bool encrypt = db.tls.mode != TlsMode::Off;
        mysql_options(connection_.get(), MYSQL_OPT_SSL_ENFORCE, &encrypt);
        if (!db.tls.caFile.empty())
            mysql_options(connection_.get(), MYSQL_OPT_SSL_CA, db.tls.caFile.c_str());
        if (!mysql_real_connect(connection_.get(), db.host.c_str(), db.user.c_str(), db.password.c_str(),
                                db.database.c_str(), db.port, nullptr, 0))
            std::fprintf(stderr, "floor client: %s\n", mysql_error(connection_.get()));
    }

    std::size_t streamAll()
    {
        if (mysql_real_query(connection_.get(), listStatement, std::strlen(listStatement)) != 0)
            return 0;
        MYSQL_RES* result = mysql_use_result(connection_.get());
        if (!result)
            return 0;
        const unsigned columns = mysql_num_fields(result);
        std::size_t touched = 0;
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            const unsigned long* lengths = mysql_fetch_lengths(result);
            for (unsigned c = 0; c < columns; ++c)
                touched += lengths[c] + (row[c] && lengths[c] ? static_cast<unsigned char>(row[c][0]) : 0);
        }
        mysql_free_result(result);
        return touched;
    }

private:
    struct Close {
        void operator()(MYSQL* connection) const { mysql_close(connection); }
    };
    std::unique_ptr<MYSQL, Close> connection_;
};

// The same table dumped by the mariadb client over TCP, row by row; the password goes through
// the environment, never the command line.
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
                  QStringLiteral("-u") + QString::fromStdString(db.user), QStringLiteral("--quick"),
                  db.tls.mode == TlsMode::Off ? QStringLiteral("--skip-ssl") : QStringLiteral("--ssl"),
                  QStringLiteral("--batch"), QString::fromStdString(db.database),
                  QStringLiteral("-e"), QString::fromUtf8(listStatement)});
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

// The longest gap between two ticks of a 10 ms timer on the window thread: how long the windows
// stopped painting.
class StallWatch {
public:
    StallWatch()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        longestMs_ = 0;
        last_ = Clock::now();
        timer_.start();
    }
    double stop()
    {
        tick();
        timer_.stop();
        return longestMs_;
    }

private:
    void tick()
    {
        const Clock::time_point now = Clock::now();
        longestMs_ = std::max(longestMs_, std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
    }
    QTimer timer_;
    Clock::time_point last_;
    double longestMs_ = 0;
};

// The service mode's settings, written by the local servers script beside the direct mode's.
ServiceSettings serviceSettingsBeside()
{
    const std::string direct = qEnvironmentVariable("FARROWLIND_SETTINGS").toStdString();
    const std::string path = direct.substr(0, direct.rfind('/') + 1) + "farrowlind-service.ini";
    const ProgramSettings settings = programSettings(readIniFile(path).file);
    return settings.service.value_or(ServiceSettings{});
}

// What the database server sent over all its connections: the listing dwarfs the rest.
std::uint64_t databaseBytesSent(testing::AdminDb& admin)
{
    return std::stoull(admin.value("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                   "WHERE VARIABLE_NAME = 'BYTES_SENT'"));
}

void report(const char* what, double medianMs, double floorMs)
{
    std::printf("%-34s median %9.1f ms   x%.2f of the floor\n", what, medianMs, medianMs / floorMs);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installFontFallbacks();
    const Options options = readOptions(argc, argv);

    testing::AdminDb admin;
    fillCatalogue(admin, options.rows);
    const DatabaseSettings db = testing::databaseSettings();
    std::printf("rows in sql_new: %s, rounds: %d\n",
                admin.value("SELECT COUNT(*) FROM dunmerecat.sql_new").c_str(), options.rounds);

    // Each round times the rivals one after the other, after a first round that is not
    // counted, so that the server's own work after the fill and a busy machine weigh on all
    // alike. The listing's rows are dropped before the next step, as a refresh drops them.
    ClientSession listingSession(db);
    listingSession.open();
    FloorClient floor(db);
    std::size_t listed = 0;
    const auto listOnce = [&] { listed = SeedCatalogue(listingSession.db).listSeeds().size(); };
    const auto floorOnce = [&] { floor.streamAll(); };

    // The full listing every time: nothing is kept between these rounds.
    testing::ScratchFolder keptFolder;
    ServiceSettings serviceSettings = serviceSettingsBeside();
    serviceSettings.cacheFolder = keptFolder.path().string();
    const ListingCache kept(serviceSettings.cacheFolder, serviceSettings.url);
    ServiceClient service(serviceSettings);
    std::size_t serviceListed = 0;
    const auto serviceListOnce = [&] {
        kept.drop();
        serviceListed = service.listSeeds().size();
    };

    std::vector<double> listTimes, floorTimes, clientTimes, refreshTimes, serviceTimes;
    for (int round = 0; round <= options.rounds; ++round) {
        const double floorMs = millisecondsOf(floorOnce);
        const double listMs = millisecondsOf(listOnce);
        const double clientMs = millisecondsOf([&] { dumpWithClient(db); });
        const double serviceMs = millisecondsOf(serviceListOnce);
        if (round == 0)
            continue;
        listTimes.push_back(listMs);
        floorTimes.push_back(floorMs);
        clientTimes.push_back(clientMs);
        serviceTimes.push_back(serviceMs);
    }
    const std::uint64_t serviceBytes = service.lastListingWireBytes();

    const std::uint64_t sentBefore = databaseBytesSent(admin);
    listOnce();
    const std::uint64_t directBytes = databaseBytesSent(admin) - sentBefore;
    const double listRssMb = peakMb();
    listingSession.close();

    SilentDialogs silent;
    installDialogAnswerer(&silent);
    DirectCatalogueAccess windowAccess(db, testing::ftpSettings());
    MainWindow window(windowAccess, {});
    QEventLoop startUp;
    QObject::connect(&window, &MainWindow::started, &startUp, &QEventLoop::quit);
    window.show();
    startUp.exec();
    auto* refresh = window.findChild<QPushButton*>(QStringLiteral("按钮6"));
    auto* list = window.findChild<QTableView*>(QStringLiteral("超级列表框1"));
    // The click and the repaint that follows it: what the user waits for.
    const auto refreshOnce = [&] {
        refresh->click();
        QApplication::processEvents();
    };
    StallWatch stalls;
    std::vector<double> stallTimes;
    for (int round = 0; round <= options.rounds; ++round) {
        const double floorMs = millisecondsOf(floorOnce);
        stalls.start();
        const double refreshMs = millisecondsOf(refreshOnce);
        const double stallMs = stalls.stop();
        if (round == 0)
            continue;
        floorTimes.push_back(floorMs);
        refreshTimes.push_back(refreshMs);
        stallTimes.push_back(stallMs);
    }
    const int shown = list->model()->rowCount();
    installDialogAnswerer(nullptr);
    const double windowRssMb = peakMb();

    // After the memory figures: a kept listing and a start beside it would raise their peaks.
    // A program's start with the listing kept from its last run: a new client each time, as a
    // new run has, from reading the kept file to the rows it shows.
    std::vector<double> warmTimes;
    std::uint64_t warmBytes = 0;
    std::size_t warmListed = 0;
    bool warmWasChanges = true;
    const auto warmStart = [&] {
        ServiceClient starting(serviceSettings);
        warmListed = starting.open().seeds.size();
        warmBytes = starting.lastListingWireBytes();
        warmWasChanges = warmWasChanges && starting.lastListingWasChanges();
    };
    for (int round = 0; round <= options.rounds; ++round) {
        const double warmMs = millisecondsOf(warmStart);
        if (round > 0)
            warmTimes.push_back(warmMs);
    }
    const std::uint64_t warmStartBytes = warmBytes;
    // What keeping the listing adds to a full listing: writing it out.
    const auto keptNow = kept.load();
    const double saveMs = keptNow ? millisecondsOf([&] { kept.save(keptNow->rows, keptNow->sequence, keptNow->feed); })
                                  : 0.0;
    // 1,000 rows changed by others since: their download counts, as downloads change them.
    admin.run("UPDATE dunmerecat.sql_new SET `donlowd` = CONCAT(`donlowd`, '1') ORDER BY RAND() LIMIT 1000");
    const double deltaMs = millisecondsOf(warmStart);
    const std::uint64_t deltaBytes = warmBytes;
    const std::size_t deltaListed = warmListed;

    const double listMs = median(listTimes);
    const double floorMs = median(floorTimes);
    const double clientMs = median(clientTimes);
    const double refreshMs = median(refreshTimes);
    const double stallMs = median(stallTimes);
    const double serviceListMs = median(serviceTimes);
    std::printf("listed by listSeeds: %zu, through the service: %zu, shown by the window: %d\n",
                listed, serviceListed, shown);
    report("bare use_result loop (floor)", floorMs, floorMs);
    report("SeedCatalogue::listSeeds", listMs, floorMs);
    report("mariadb --quick --batch (TCP)", clientMs, floorMs);
    report("ServiceClient::listSeeds (service)", serviceListMs, floorMs);
    const double warmMs = median(warmTimes);
    std::printf("%-34s median %9.1f ms   x%.3f of the full service listing, %llu bytes%s\n",
                "start with the kept listing", warmMs, warmMs / serviceListMs,
                static_cast<unsigned long long>(warmStartBytes), warmWasChanges ? "" : " (NOT from the kept listing)");
    std::printf("%-34s %9.1f ms   (part of every full service listing above)\n", "writing the kept listing", saveMs);
    std::printf("%-34s %9.1f ms   %llu bytes, %.3f %% of the full listing's, %zu rows\n",
                "start after 1,000 changes", deltaMs, static_cast<unsigned long long>(deltaBytes),
                100.0 * static_cast<double>(deltaBytes) / static_cast<double>(serviceBytes), deltaListed);
    std::printf("%-34s %9.1f MB direct, %9.1f MB through the service (x%.2f)\n", "bytes on the wire",
                static_cast<double>(directBytes) / 1e6, static_cast<double>(serviceBytes) / 1e6,
                directBytes ? static_cast<double>(serviceBytes) / static_cast<double>(directBytes) : 0.0);
    report("main window refresh (按钮6)", refreshMs, floorMs);
    std::printf("%-34s median %9.1f ms   of a 10 ms timer during a refresh\n", "longest stall", stallMs);
    // The client's own peak is not shown: a child's figure starts from the RSS of this process,
    // which it shares until it executes the client.
    std::printf("peak memory (ru_maxrss): %.1f MB after the listings, %.1f MB with the window's list\n",
                listRssMb, windowRssMb);

    // One keystroke in the find bar at its slowest: a full pass over the listing, with no
    // earlier result to refine, for a 2- and a 6-character text (文件, which every row holds, and
    // "件 1234"). Measured after the memory figures, since it lists the catalogue once more.
    ClientSession findSession(db);
    findSession.open();
    const SeedRows rows = SeedCatalogue(findSession.db).listSeeds();
    const auto findMs = [&](const char* what, const char* text) {
        std::vector<double> times;
        std::size_t found = 0;
        for (int round = 0; round <= options.rounds; ++round)
            times.push_back(millisecondsOf([&] { found = SeedFilter(text).find(rows).size(); }));
        times.erase(times.begin());
        std::printf("%-34s median %9.1f ms   %zu of %zu rows\n", what, median(times), found, rows.size());
        return median(times);
    };
    const double find2Ms = findMs("find, 2 characters", "\xce\xc4\xbc\xfe");
    const double find6Ms = findMs("find, 6 characters", "\xbc\xfe 1234");

    admin.run("TRUNCATE TABLE dunmerecat.sql_new");
    // A truncation passes the change feed by: a new feed, and the fill's changes gone with it.
    admin.run("UPDATE dunmerecat.seed_feed SET `epoch` = UUID()");
    admin.run("DELETE FROM dunmerecat.seed_change");
    std::printf("summary rows=%d list_ms=%.1f floor_ms=%.1f cli_quick_ms=%.1f refresh_ms=%.1f "
                "list_rss_mb=%.1f window_rss_mb=%.1f max_stall_ms=%.1f find_ms=%.1f find2_ms=%.1f "
                "find6_ms=%.1f service_list_ms=%.1f service_bytes=%llu direct_bytes=%llu "
                "warm_start_bytes=%llu warm_start_ms=%.1f delta_bytes_1000=%llu delta_ms_1000=%.1f kept_save_ms=%.1f\n",
                options.rows, listMs, floorMs, clientMs, refreshMs, listRssMb, windowRssMb, stallMs,
                std::max(find2Ms, find6Ms), find2Ms, find6Ms, serviceListMs,
                static_cast<unsigned long long>(serviceBytes), static_cast<unsigned long long>(directBytes),
                static_cast<unsigned long long>(warmStartBytes), warmMs, static_cast<unsigned long long>(deltaBytes),
                deltaMs, saveMs);
    return 0;
}
