// The full listing behind a real caching proxy: nginx with the operator kit's configuration
// (deploy/service/nginx-listing-cache.conf, as shipped but for its paths and ports) ends TLS
// in front of a service of the test's own. Fifty clients starting together cost the database
// one full listing per lifetime.
#include "core/service_client.h"
#include "tests/support/service_environment.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <fstream>
#include <regex>
#include <thread>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

// This is the listing cache lifetime given to the service, and what each crowd waits past.
constexpr int lifetimeSeconds = 3;
constexpr int crowd = 50;

// Only the first occurrence is replaced. An absent text throws, so a changed kit file fails the
// test instead of leaving a shipped path or port in place.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("the kit's proxy configuration no longer holds " + from);
    return text.replace(at, from.size(), to);
}

// Returns true when a TCP connect to the loopback port succeeds. The probe socket is closed either
// way.
bool accepting(std::uint32_t port)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

// nginx in the foreground with the kit's file inside a main configuration of the test's.
class CachingProxy {
public:
    // The kit file's cache path, upstream, listen address and certificate paths are rewritten to
    // the scratch folder, the service's port and the test's certificate. The file is then included
    // from a main configuration that keeps nginx in the foreground with its pid, logs and temp
    // paths under the folder.
    explicit CachingProxy(std::uint32_t servicePort)
        : port_(unusedPort())
    {
        std::string site = readFileBytes(std::string(FARROWLIND_SOURCE_DIR) + "/deploy/service/nginx-listing-cache.conf");
        site = replaced(site, "/var/cache/nginx/farrowlind", (folder_ / "cache").string());
        site = replaced(site, "server 127.0.0.1:8080;", "server 127.0.0.1:" + std::to_string(servicePort) + ";");
        site = replaced(site, "listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(port_) + " ssl;");
        site = replaced(site, "/etc/farrowlind/tls/service.pem", runDirectory() + "/tls/server.pem");
        site = replaced(site, "/etc/farrowlind/tls/service.key", runDirectory() + "/tls/server.key");
        std::ofstream((folder_ / "site.conf").string()) << site;
        const std::string temp = (folder_ / "temp").string();
        std::ofstream((folder_ / "nginx.conf").string())
            << (::geteuid() == 0 ? "user root;\n" : "") << "daemon off;\nworker_processes 2;\n"
            << "pid " << (folder_ / "nginx.pid").string() << ";\n"
            << "error_log " << (folder_ / "error.log").string() << " warn;\n"
            << "events { worker_connections 512; }\n"
            << "http {\n  access_log " << (folder_ / "access.log").string() << ";\n"
            << "  client_body_temp_path " << temp << "/body;\n  proxy_temp_path " << temp << "/proxy;\n"
            << "  fastcgi_temp_path " << temp << "/fastcgi;\n  uwsgi_temp_path " << temp << "/uwsgi;\n"
            << "  scgi_temp_path " << temp << "/scgi;\n"
            << "  include " << (folder_ / "site.conf").string() << ";\n}\n";
        std::filesystem::create_directories(temp);
        pid_ = ::fork();
        // In the child, stderr goes to a file and nginx runs with the folder as its prefix. Exit
        // code 127 means the exec failed.
        if (pid_ == 0) {
            std::freopen((folder_ / "stderr.log").c_str(), "w", stderr);
            ::execlp("nginx", "nginx", "-e", (folder_ / "error.log").c_str(), "-p", folder_.path().c_str(), "-c",
                     (folder_ / "nginx.conf").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The parent waits up to 200 × 50 ms, which is 10 s, for the port to accept connections.
        // If it never does, the constructor throws with both logs.
        for (int attempt = 0; attempt < 200 && !accepting(port_); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!accepting(port_))
            throw std::runtime_error("nginx did not start: " + readFileBytes((folder_ / "error.log").string())
                                     + readFileBytes((folder_ / "stderr.log").string()));
    }
    // Stops and reaps nginx before the scratch folder is removed.
    ~CachingProxy()
    {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    CachingProxy(const CachingProxy&) = delete;
    CachingProxy& operator=(const CachingProxy&) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    ScratchFolder folder_;
    std::uint32_t port_;
    int pid_ = -1;
};

// How many listings the service answered with this status.
int listingsAnswered(const OwnService& service, int status)
{
    // Reads the service's metrics text and returns the list route's counter for this status. No
    // reply, or no matching line, counts as 0.
    const auto reply = service.client()->Get("/metrics");
    const std::regex line("farrowlind_requests_total\\{route=\"list\",status=\"" + std::to_string(status)
                          + "\"\\} ([0-9]+)");
    std::smatch match;
    return reply && std::regex_search(reply->body, match, line) ? std::stoi(match[1]) : 0;
}

class ListingProxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        admin.clearTables();
        std::string rows;
        for (int i = 0; i < 3000; ++i)
            rows += std::string(i ? "," : "") + "(0xD0A1C3F7, 'p" + std::to_string(i) + ".torrent', 'title "
                    + std::to_string(i * 7919) + "', '3KB', '" + std::to_string(i % 17) + "')";
        admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, `donlowd`) VALUES " + rows);
    }

    // Fifty programs starting at once, none with a kept listing: what each one shows.
    std::vector<SeedRows> crowdStarts(const std::string& url)
    {
        // Each client gets its own empty cache folder, so none starts warm. The barrier holds all
        // fifty until each is built, so their opens reach the proxy together. Each thread writes
        // only its own slot.
        std::vector<SeedRows> shown(crowd);
        std::vector<ScratchFolder> caches(crowd);
        std::barrier start(crowd);
        std::vector<std::thread> clients;
        for (int i = 0; i < crowd; ++i)
            clients.emplace_back([&, i] {
                ServiceSettings settings{url, serviceSettings().tls, caches[i].path().string()};
                ServiceClient client(settings);
                start.arrive_and_wait();
                shown[i] = client.open().seeds;
            });
        for (auto& client : clients)
            client.join();
        return shown;
    }

    AdminDb admin;
};

} // namespace

TEST_F(ListingProxy, FiftyClientsStartingTogetherCostOneFullListingPerLifetime)
{
    OwnService service({{"trusted_proxies", "127.0.0.1"}, {"listing.cache_seconds", std::to_string(lifetimeSeconds)}},
                       true);
    CachingProxy proxy(service.port());
    // A plain-http client straight to the service gives the expected rows without passing through
    // the proxy, and its own listing is counted into before.
    ServiceSettings direct{"http://127.0.0.1:" + std::to_string(service.port()), {TlsMode::Off, {}}, {}};
    ScratchFolder directCache;
    direct.cacheFolder = directCache.path().string();
    const SeedRows expected = ServiceClient(direct).listSeeds();
    ASSERT_EQ(expected.size(), 3000u);
    const int before = listingsAnswered(service, 200);

    for (const SeedRows& shown : crowdStarts(proxy.url()))
        expectSameRows(shown, expected);
    // The fifty starts together cost the service exactly one 200 listing.
    EXPECT_EQ(listingsAnswered(service, 200), before + 1);

    // A lifetime later with nothing changed: the cache asks again, and the feed's number
    // answers without a listing.
    std::this_thread::sleep_for(std::chrono::seconds(lifetimeSeconds + 1));
    for (const SeedRows& shown : crowdStarts(proxy.url()))
        expectSameRows(shown, expected);
    EXPECT_EQ(listingsAnswered(service, 200), before + 1);
    // After the lifetime, the proxy revalidated once and got a 304, with no new listing.
    EXPECT_EQ(listingsAnswered(service, 304), 1);

    // A change, a lifetime later: one more listing, and the cache holds the new one.
    admin.run("UPDATE dunmerecat.sql_new SET `donlowd` = '99' WHERE `ID` = 10");
    std::this_thread::sleep_for(std::chrono::seconds(lifetimeSeconds + 1));
    crowdStarts(proxy.url());   // served the old listing while the cache fetches the new one
    // This gives the cache time to finish fetching the new listing.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const SeedRows changed = ServiceClient(direct).listSeeds();
    for (const SeedRows& shown : crowdStarts(proxy.url()))
        expectSameRows(shown, changed);
    EXPECT_EQ(listingsAnswered(service, 200), before + 2);
}

TEST_F(ListingProxy, KeptListingsFetchTheirChangesThroughTheProxy)
{
    OwnService service({{"trusted_proxies", "127.0.0.1"}}, true);
    CachingProxy proxy(service.port());
    ScratchFolder cache;
    const ServiceSettings settings{proxy.url(), serviceSettings().tls, cache.path().string()};
    ASSERT_EQ(ServiceClient(settings).listSeeds().size(), 3000u);
    admin.run("DELETE FROM dunmerecat.sql_new WHERE `ID` = 7");
    ServiceClient warm(settings);
    // After a deletion, the kept client's request for changes through the proxy gives 2999 rows
    // and no link problem.
    EXPECT_EQ(warm.listSeeds().size(), 2999u);
    EXPECT_TRUE(warm.lastListingWasChanges());
    EXPECT_EQ(warm.lastProblem(), LinkProblem::None);
}
