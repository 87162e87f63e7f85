// Usage: FARROWLIND_SETTINGS=<run>/farrowlind.ini bench_service_load [--users N] [--seconds S] —
// runs N users (20 by default) for S seconds (20) once through the catalogue service and once
// in the direct mode, each user with connections of its own and the same mix: start (listing),
// log-in, lookups, downloads and publishes. Then checks that every acknowledged publish is
// listed and stored and every acknowledged download counted, and prints a last `summary` line;
// its ops_per_s count the operations that succeeded.
// Loopback only: the servers are the local servers script's.
#include "core/catalogue_access.h"
#include "core/ini_file.h"
#include "core/program_settings.h"
#include "core/seed_catalogue.h"
#include "core/service_client.h"
#include "tests/support/test_environment.h"
#include "tests/support/torrent_maker.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace farrowlind;
using Clock = std::chrono::steady_clock;

namespace {

// Seed files put on the FTP server; catalogue row seq names load-(seq % 20).torrent, so row 45
// names load-5.torrent.
constexpr int seedFiles = 20;
// A listing only counts as a success when it returns at least this many rows, and lookup IDs are
// drawn from 1 to this number.
constexpr int catalogueRows = 2000;
constexpr const char* password = "bench-password";

struct Options {
    int users = 20;
    int seconds = 20;
};

// Reads flag and value pairs: a trailing flag without a value is ignored, and an unknown flag is
// skipped along with its value. A value that is not a number becomes 0 through atoi and is then
// raised to 1. So "--users 0" gives 1, and "--users 5000" is capped at 1000.
Options readOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--users") == 0)
            options.users = std::min(value, 1000);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            options.seconds = std::min(value, 3600);
    }
    return options;
}

ServiceSettings serviceSettingsBeside()
{
    const char* direct = std::getenv("FARROWLIND_SETTINGS");
    // Keeps FARROWLIND_SETTINGS up to and including its last '/', so "/run/a/farrowlind.ini" gives
    // "/run/a/farrowlind-service.ini". When the variable is unset or has no slash, rfind gives
    // npos, npos + 1 wraps to 0, and the bare file name is looked up in the working directory.
    const std::string path = std::string(direct ? direct : "").substr(0, std::string(direct ? direct : "").rfind('/') + 1)
                             + "farrowlind-service.ini";
    // Without a service section this returns default settings, and main then refuses any url that
    // is not an https loopback one.
    return programSettings(readIniFile(path).file).service.value_or(ServiceSettings{});
}

std::string userName(int user)
{
    // prepare creates these account names, runUser logs in with them, and run matches their rows
    // with LIKE 'bench%'.
    return "bench" + std::to_string(user);
}

// The same catalogue and accounts before each run: rows that name the stored seed files, and
// one account per user with the same argon2id hash.
void prepare(testing::AdminDb& admin, int users)
{
    // Sessions and rows from an earlier run would skew the lost and counted checks, so both runs
    // start from the same empty tables.
    admin.clearTables();
    admin.run("DELETE FROM dunmerecat.service_session");
    for (const auto& entry : std::filesystem::directory_iterator(testing::ftpSeedFolder()))
        std::filesystem::remove(entry.path());
    for (int file = 0; file < seedFiles; ++file)
        testing::putServerSeed("load-" + std::to_string(file) + ".torrent", std::string(8000 + file, 's'));
    // A single statement adds rows 1 to 2000 from the sequence table, each with a download count
    // of '0'. The stored count after a run can therefore be compared directly with the
    // acknowledged downloads.
    admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, `donlowd`, `text`) "
              "SELECT 'seeder', CONCAT('load-', seq % " + std::to_string(seedFiles) + ", '.torrent'), "
              "CONCAT(X'D6D6D7D3', seq), '8KB', '0', 'd' FROM seq_1_to_" + std::to_string(catalogueRows));
    // The hash is computed once and shared by all accounts, because a slow argon2id hash per user
    // would stretch out prepare.
    char hash[crypto_pwhash_STRBYTES];
    if (sodium_init() < 0
        || crypto_pwhash_str(hash, password, std::strlen(password), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                             crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("cannot hash the bench password");
    for (int user = 0; user < users; ++user)
        admin.run("INSERT INTO dunmerecat.sql_admin (`username`, `pwd`, `jf`, `qq`, `tel`) VALUES ('"
                  + userName(user) + "', '" + hash + "', '10', '12345', '1380000000')");
}

// Shared by every user thread and guarded by mutex; each user adds to it only once, after its loop
// ends.
struct Tally {
    std::mutex mutex;
    std::uint64_t operations = 0;
    std::uint64_t errors = 0;
    std::vector<double> latencies;
    std::map<std::string, std::vector<double>> latenciesByStep;
    std::map<std::string, std::uint64_t> downloads;   // acknowledged, by seed ID
    std::vector<std::string> publishes;               // acknowledged, by file name
};

// One user: its own connections, the program's steps, for as long as the run lasts.
void runUser(CatalogueAccess& access, int user, Clock::time_point end, Tally& tally, const std::string& scratch)
{
    // A fixed seed per user makes the mix of steps repeat from run to run.
    std::mt19937 random(static_cast<unsigned>(user) * 7919u + 1);
    std::vector<double> latencies;
    std::map<std::string, std::vector<double>> byStep;
    std::map<std::string, std::uint64_t> downloads;
    std::vector<std::string> publishes;
    std::uint64_t operations = 0, errors = 0;
    // Times one step and records the time both overall and under the step's name; a failed step
    // still counts as an operation and also adds one error.
    const auto timed = [&](const char* name, auto&& step) {
        const auto start = Clock::now();
        const bool ok = step();
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        byStep[name].push_back(latencies.back());
        ++operations;
        errors += ok ? 0 : 1;
    };
    const std::string destination = scratch + "/user-" + std::to_string(user) + ".torrent";
    const std::string upload = scratch + "/upload-" + std::to_string(user);

    // Each user begins the way the program starts: a listing, then the store connection, then a
    // log-in. A failure here is counted, and the loop still runs.
    timed("list", [&] { return access.open().seeds.size() >= catalogueRows; });
    access.connectStore();
    timed("login", [&] { return access.logIn(userName(user), password) == LoginResult::LoggedIn; });
    int published = 0;
    while (Clock::now() < end) {
        // The pick splits the steps: 0–2 list (3%), 3–9 log in again (7%), 10–49 lookup (40%),
        // 50–91 download (42%), 92–99 publish (8%).
        const int pick = static_cast<int>(random() % 100);
        const std::string id = std::to_string(1 + random() % catalogueRows);
        if (pick < 3) {
            timed("list", [&] { return access.listSeeds().size() >= catalogueRows; });
        } else if (pick < 10) {
            // The log-out is kept outside timed, so only the log-in is measured.
            access.logOut();
            timed("login", [&] { return access.logIn(userName(user), password) == LoginResult::LoggedIn; });
        } else if (pick < 50) {
            timed("lookup", [&] { return access.findSeed(id).found; });
        } else if (pick < 92) {
            timed("download", [&] {
                const SeedLookup lookup = access.findSeed(id);
                // A download is acknowledged only when the lookup finds the seed and the transfer
                // ends in Done; each user writes every download over the same destination file.
                if (!lookup.found || access.downloadSeed(id, lookup, destination, {}) != TransferOutcome::Done)
                    return false;
                // run later checks these per-ID counts against the stored download counts.
                ++downloads[id];
                return true;
            });
        } else {
            timed("publish", [&] {
                // The counter goes up even when the publish fails, so a name is never used twice;
                // user 4's third try is u4-3.torrent.
                const std::string name = "u" + std::to_string(user) + "-" + std::to_string(++published) + ".torrent";
                // A seed of its own each time: the service publishes each seed once.
                testing::TorrentSeed seed;
                seed.name = name;
                seed.singleSize = 3000000;
                // The temporary stream is flushed and closed at the end of this statement, before
                // the upload reads the file.
                std::ofstream(upload, std::ios::binary | std::ios::trunc) << testing::makeTorrent(seed);
                const SeedDraft draft{name, "title", "text", 3};
                if (access.uploadSeed(LocalSeedFile(upload), draft, {}) != TransferOutcome::Done
                    || !access.publishSeed(draft))
                    return false;
                publishes.push_back(name);
                return true;
            });
        }
    }
    // Merging once under the lock keeps threads from contending for it during the timed loop.
    access.close();
    std::lock_guard lock(tally.mutex);
    tally.operations += operations;
    tally.errors += errors;
    tally.latencies.insert(tally.latencies.end(), latencies.begin(), latencies.end());
    for (const auto& [name, values] : byStep)
        tally.latenciesByStep[name].insert(tally.latenciesByStep[name].end(), values.begin(), values.end());
    for (const auto& [id, count] : downloads)
        tally.downloads[id] += count;
    tally.publishes.insert(tally.publishes.end(), publishes.begin(), publishes.end());
}

struct RunResult {
    double opsPerSecond = 0;
    double p50 = 0;
    double p99 = 0;
    std::uint64_t errors = 0;
    std::uint64_t lost = 0;
    // Set only when each downloaded ID's stored count equals the number of acknowledged downloads
    // for it.
    bool countsExact = false;
};

// Takes its input by value, so the sort leaves the caller's vector untouched. The index is
// floor(fraction × n), capped at n − 1: with 200 values, 0.99 picks index 198 and 0.50 picks index
// 100. An empty list gives 0.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

RunResult run(const char* mode, const Options& options,
              const std::function<std::unique_ptr<CatalogueAccess>()>& makeAccess)
{
    testing::AdminDb admin;
    prepare(admin, options.users);
    testing::ScratchFolder scratch;
    Tally tally;
    std::vector<std::unique_ptr<CatalogueAccess>> accesses;
    // The access objects are built before the clock starts, so their setup is not timed.
    for (int user = 0; user < options.users; ++user)
        accesses.push_back(makeAccess());
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(options.seconds);
    std::vector<std::thread> users;
    for (int user = 0; user < options.users; ++user)
        users.emplace_back([&, user] { runUser(*accesses[user], user, end, tally, scratch.path().string()); });
    for (std::thread& user : users)
        user.join();
    // Measured after the joins, so this includes each user's last step that ran past end.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The service counts a download once it has sent it; its last writes may still be on the way.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    RunResult result;
    // Throughput is what got done: a refused or failed step is quick, and counting it would
    // reward a mode for failing.
    result.opsPerSecond = static_cast<double>(tally.operations - tally.errors) / seconds;
    result.p50 = percentile(tally.latencies, 0.50);
    result.p99 = percentile(tally.latencies, 0.99);
    result.errors = tally.errors;
    std::set<std::string> listed;
    // The seeded rows belong to 'seeder', so only rows published by bench users are listed; a NULL
    // name becomes "".
    for (const auto& row : admin.rows("SELECT `file_lj` FROM dunmerecat.sql_new WHERE `username` LIKE 'bench%'"))
        listed.insert(row[0].value_or(""));
    for (const std::string& name : tally.publishes)
        if (!listed.count(name) || !std::filesystem::exists(testing::ftpSeedFolder() + name))
            ++result.lost;
    std::uint64_t counted = 0, acknowledged = 0;
    result.countsExact = true;
    for (const auto& [id, count] : tally.downloads) {
        const auto value = std::stoull(admin.value("SELECT `donlowd` FROM dunmerecat.sql_new WHERE `ID` = " + id));
        counted += value;
        acknowledged += count;
        // One mismatch makes this false for the whole run; a run with no acknowledged downloads
        // leaves it true.
        result.countsExact = result.countsExact && value == count;
    }
    std::printf("%-8s users=%d ops=%llu done_per_s=%.1f p50_ms=%.1f p99_ms=%.1f errors=%llu publishes=%zu "
                "lost=%llu downloads=%llu counted=%llu\n",
                mode, options.users, static_cast<unsigned long long>(tally.operations), result.opsPerSecond,
                result.p50, result.p99, static_cast<unsigned long long>(result.errors), tally.publishes.size(),
                static_cast<unsigned long long>(result.lost), static_cast<unsigned long long>(acknowledged),
                static_cast<unsigned long long>(counted));
    for (const auto& [name, values] : tally.latenciesByStep)
        std::printf("%-8s   %-9s count=%zu p50_ms=%.1f p99_ms=%.1f\n", mode, name.c_str(), values.size(),
                    percentile(values, 0.50), percentile(values, 0.99));
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = readOptions(argc, argv);
    const ServiceSettings service = serviceSettingsBeside();
    // rfind with position 0 works as a prefix test.
    if (service.url.rfind("https://127.0.0.1:", 0) != 0) {
        std::fprintf(stderr, "no loopback service in farrowlind-service.ini beside FARROWLIND_SETTINGS\n");
        return 2;
    }
    const DatabaseSettings database = testing::databaseSettings();
    const FtpSettings ftp = testing::ftpSettings();
    if (database.host != "127.0.0.1" || ftp.host != "127.0.0.1") {
        std::fprintf(stderr, "the servers are not on loopback\n");
        return 2;
    }
    // The service run goes first, then the direct run; each one prepares the tables and accounts
    // afresh.
    const RunResult viaService = run("service", options, [&] { return std::make_unique<ServiceClient>(service); });
    const RunResult direct =
        run("direct", options, [&] { return std::make_unique<DirectCatalogueAccess>(database, ftp); });
    testing::AdminDb admin;
    // Clears the tables and sessions left by the second run.
    admin.clearTables();
    admin.run("DELETE FROM dunmerecat.service_session");
    std::printf("direct   counts_exact=%d (a download there reads the count and writes it back)\n",
                direct.countsExact ? 1 : 0);
    std::printf("summary users=%d seconds=%d service_ops_per_s=%.1f direct_ops_per_s=%.1f service_p50_ms=%.1f "
                "service_p99_ms=%.1f errors=%llu lost=%llu counts_exact=%d\n",
                options.users, options.seconds, viaService.opsPerSecond, direct.opsPerSecond, viaService.p50,
                viaService.p99, static_cast<unsigned long long>(viaService.errors),
                static_cast<unsigned long long>(viaService.lost), viaService.countsExact ? 1 : 0);
    return 0;
}
