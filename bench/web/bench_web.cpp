// Usage: FARROWLIND_SETTINGS=<run>/farrowlind.ini FARROWLIND_RUN_DIR=<run> bench_web [--rows N] [--keep] —
// fills sql_new with N rows (1,000,000 by default), waits until the service's memory holds them,
// and measures the web catalogue: p99 over at least 200 requests of the first page, of search
// per keystroke (1 to 6 characters, Latin and CJK) and of a seed's page; the first visit's bytes
// and time to first rows in headless Chromium; the program's full listing through the service
// and directly; the service's memory. Ends with a `summary` line.
#include "core/client_session.h"
#include "core/seed_catalogue.h"
#include "core/service_client.h"
#include "tests/support/service_environment.h"
#include "tests/support/test_environment.h"
#include "tests/support/torrent_maker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<void()>& step)
{
    const auto start = Clock::now();
    step();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double p99(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The change feed's logging replaced by nothing while it lives, and put back as it was however
// the fill ends: same text, under the same character set, collation and SQL mode.
class FeedLoggingPaused {
public:
    explicit FeedLoggingPaused(AdminDb& admin)
        : admin_(admin)
        , shown_(admin.rows("SHOW CREATE PROCEDURE dunmerecat.note_seed_change").at(0))
        , session_(admin.rows("SELECT @@character_set_client, @@collation_connection, @@sql_mode").at(0))
    {
        admin_.run("CREATE OR REPLACE DEFINER = 'farrowlind_rules'@'localhost' PROCEDURE dunmerecat.note_seed_change("
                   "IN seed_id INT UNSIGNED, IN change_kind VARCHAR(6)) MODIFIES SQL DATA SQL SECURITY DEFINER BEGIN END");
    }
    ~FeedLoggingPaused()
    {
        try {
            // Columns: name, sql_mode, definition, character_set_client, collation_connection.
            const std::string definition = shown_.at(2).value();
            admin_.run("USE dunmerecat");   // the shown definition names no database
            setSession(shown_.at(3).value(), shown_.at(4).value(), shown_.at(1).value());
            admin_.run("CREATE OR REPLACE" + definition.substr(definition.find(' ')));
            setSession(session_.at(0).value(), session_.at(1).value(), session_.at(2).value());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "the change feed's logging was not put back: %s\n", error.what());
        }
    }
    FeedLoggingPaused(const FeedLoggingPaused&) = delete;
    FeedLoggingPaused& operator=(const FeedLoggingPaused&) = delete;

private:
    void setSession(const std::string& charset, const std::string& collation, const std::string& mode)
    {
        admin_.run("SET NAMES " + charset + " COLLATE " + collation);
        admin_.run("SET sql_mode = '" + mode + "'");
    }

    AdminDb& admin_;
    Row shown_;
    Row session_;
};

// Titles with words of both kinds: a search finds many, few or none. Loaded in chunks of their own
// transactions, with the feed's logging paused: a bulk load passes the feed by, as an operator's
// does, and a new epoch makes every listing read afresh. IDs are given, since a bulk insert's
// numbering leaves gaps between statements. Row by row through the feed, 10,000,000 rows took
// more than 47 minutes.
void fillCatalogue(AdminDb& admin, long rows)
{
    {
        FeedLoggingPaused paused(admin);
        admin.run("TRUNCATE TABLE dunmerecat.sql_new");
        constexpr long chunk = 200000;
        for (long first = 1; first <= rows; first += chunk)
            admin.run("INSERT INTO dunmerecat.sql_new (`ID`, `username`, `file_lj`, `title`, `dx`, `donlowd`, `text`) "
                      "SELECT seq, CONCAT(X'D3C3BBA7', seq % 500), 'bench-web.torrent', "
                      "CONCAT(ELT(seq % 7 + 1, X'B5E7D3B0', X'BFAAB7C5', X'BCC7C2BCC6AC', X'D2F4C0D6', X'D3CECFB7', "
                      "X'B6AFBBAD', X'BDCCB3CC'), ' ', ELT(seq % 5 + 1, 'Ubuntu', 'Debian', 'Sintel', 'Farrow', 'Movie'), "
                      "' ', seq, ' ', ELT(seq % 4 + 1, '1080p', '720p', 'x264', 'HEVC')), "
                      "CONCAT(seq % 1024 + 1, 'KB'), seq % 1000, X'B9D9B7BDBEB5CFF1' FROM seq_"
                      + std::to_string(first) + "_to_" + std::to_string(std::min(rows, first + chunk - 1)));
    }
    admin.run("UPDATE dunmerecat.seed_feed SET `epoch` = UUID()");
    admin.run("TRUNCATE TABLE dunmerecat.seed_change");
}

std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

double serviceRssMb()
{
    const std::string pid = fileText(runDirectory() + "/service/farrowlind-server.pid");
    std::ifstream status("/proc/" + std::to_string(std::atol(pid.c_str())) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}

double numberAfter(const std::string& text, const std::string& key)
{
    const std::size_t at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size() + 1);
}

} // namespace

int main(int argc, char** argv)
{
    long rows = 1000000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc)
            rows = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else {
            std::fprintf(stderr, "usage: bench_web [--rows N] [--keep]\n");
            return 2;
        }
    }
    AdminDb admin;
    if (!keep || admin.value("SELECT COUNT(*) FROM dunmerecat.sql_new") != std::to_string(rows)) {
        const double fillMs = millisecondsOf([&] { fillCatalogue(admin, rows); });
        std::printf("filled %ld rows in %.0f ms\n", rows, fillMs);
    }
    TorrentSeed seed;
    seed.name = "bench-web.iso";
    putServerSeed("bench-web.torrent", makeTorrent(seed));
    auto client = rawServiceClient();
    client->set_keep_alive(true);
    // The service's memory reads the catalogue again after the new feed: it is current when its
    // newest row is this fill's, at the time the database gave it.
    const std::string newest = "\"id\":\"" + std::to_string(rows) + "\"";
    const std::string filledAt = "\"time\":\"" + admin.value("SELECT `time` FROM dunmerecat.sql_new WHERE `ID` = " + std::to_string(rows)) + "\"";
    bool current = false;
    const double loadMs = millisecondsOf([&] {
        for (int i = 0; i < 6000 && !current; ++i) {
            const auto reply = client->Get("/web/v1/seeds?limit=1");
            current = reply && reply->status == 200 && reply->body.find(newest) != std::string::npos
                      && reply->body.find(filledAt) != std::string::npos;
            if (!current)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    if (!current) {
        std::fprintf(stderr, "the service's memory did not take up the catalogue in %.0f ms\n", loadMs);
        return 1;
    }
    std::printf("service memory current after %.0f ms\n", loadMs);

    const auto timed = [&](const std::string& path) {
        double ms = 0;
        int status = 0;
        ms = millisecondsOf([&] {
            const auto reply = client->Get(path);
            status = reply ? reply->status : 0;
        });
        if (status != 200)
            std::fprintf(stderr, "%s: status %d\n", path.c_str(), status);
        return ms;
    };
    constexpr int requests = 240;
    std::vector<double> firstPage;
    for (int i = 0; i < requests; ++i)
        firstPage.push_back(timed(i % 3 == 0 ? "/web/v1/seeds" : i % 3 == 1 ? "/web/v1/seeds?order=downloads" : "/web/v1/seeds?order=size"));
    // Each keystroke of a Latin and of a CJK word, and of a word no title holds.
    const std::vector<std::string> words = {"farrow", "%E7%94%B5%E5%BD%B1%20Ubuntu", "hevc x", "%E9%9F%B3%E4%B9%90%20Deb",
                                            "zzqqxy", "%E7%BA%AA%E5%BD%95%E7%89%87"};
    std::vector<double> search;
    std::vector<std::string> keystrokes;
    for (const std::string& word : words) {
        // Whole characters only: a %-escape is one byte of a UTF-8 character.
        std::vector<std::size_t> ends;
        for (std::size_t at = 0; at < word.size();) {
            if (word[at] == '%') {
                at += 3;
                while (at < word.size() && word[at] == '%' && std::strtol(word.substr(at + 1, 2).c_str(), nullptr, 16) >= 0x80
                       && std::strtol(word.substr(at + 1, 2).c_str(), nullptr, 16) < 0xC0)
                    at += 3;
            } else
                ++at;
            ends.push_back(at);
        }
        for (std::size_t n = 0; n < ends.size() && n < 6; ++n)
            keystrokes.push_back(word.substr(0, ends[n]));
    }
    for (int i = 0; search.size() < static_cast<std::size_t>(requests); ++i)
        search.push_back(timed("/web/v1/seeds?q=" + keystrokes[i % keystrokes.size()]));
    std::vector<double> seedPage;
    std::mt19937 random(1);
    for (int i = 0; i < requests; ++i)
        seedPage.push_back(timed("/web/v1/seeds/" + std::to_string(1 + random() % rows)));

    const std::string pin = commandOutput(
        "openssl x509 -in '" + runDirectory() + "/tls/server.pem' -pubkey -noout | openssl pkey -pubin -outform der"
        " | openssl dgst -sha256 -binary | base64 | tr -d '\\n'");
    const std::string browser = commandOutput("/usr/bin/python3 " FARROWLIND_BENCH_DIR "/first_rows.py '" + serviceSettings().url
                                              + "/' '" + pin + "' 20");
    const double firstRowsMs = numberAfter(browser, "first_rows_ms");
    const double loadBytes = numberAfter(browser, "load_bytes");

    // The program's full listing: through the service, and straight from the database.
    std::vector<double> serviceList;
    std::vector<double> directList;
    for (int round = 0; round < 3; ++round) {
        ScratchFolder cache;
        ServiceSettings settings = serviceSettings();
        settings.cacheFolder = cache.path().string();
        ServiceClient service(settings);
        serviceList.push_back(millisecondsOf([&] { service.listSeeds(); }));
        ClientSession session(databaseSettings());
        const DatabaseSettings d = databaseSettings();
        session.db.connect(d.host, d.user, d.password, d.database, d.port, d.tls);
        session.db.execute("set names gb2312");
        directList.push_back(millisecondsOf([&] { SeedCatalogue(session.db).listSeeds(); }));
    }
    const double rssMb = serviceRssMb();

    std::printf("summary rows=%ld web_first_page_ms=%.2f web_search_ms=%.2f web_page_ms=%.2f web_load_bytes=%.0f "
                "web_first_rows_ms=%.1f service_list_ms=%.1f list_ms=%.1f service_rss_mb=%.0f memory_load_ms=%.0f\n",
                rows, p99(firstPage), p99(search), p99(seedPage), loadBytes, firstRowsMs, median(serviceList),
                median(directList), rssMb, loadMs);
    return 0;
}
