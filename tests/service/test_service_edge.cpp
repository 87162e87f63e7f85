// The service's edge under hostile clients, on services of the test's own: each attack is
// bounded in count and time, comes from 127.0.0.2, and a normal client on 127.0.0.1 is still
// served within a second while it runs.
#include "core/hex_text.h"
#include "tests/support/service_environment.h"
#include "tests/support/test_environment.h"

#include "catalogue.pb.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* attacker = "127.0.0.2";

// Elapsed time in fractional seconds, measured on a steady clock so that clock changes cannot skew
// the one-second and deadline checks.
double secondsSince(Clock::time_point began)
{
    return std::chrono::duration<double>(Clock::now() - began).count();
}

// A plain connection from the given loopback address; receiveBuffer shrinks what the client's
// side takes ahead of its reads.
int connectFrom(const char* source, std::uint32_t port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // SO_RCVBUF is set before connect so that the window offered to the server is small from the
    // start. The default of 0 keeps the system's buffer.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // Binding the local end to source is what makes the server see that address. Leaving the port
    // at 0 lets the system pick the source port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If either bind or connect fails, the descriptor is closed and -1 is returned. Callers test
    // for -1 before using it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a connection
// the server closed into a failed return instead of a SIGPIPE, so this returns false rather than
// ending the process.
bool sendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Whether the server closed the connection within the time (reading whatever it sent first).
bool closedWithin(int fd, std::chrono::seconds limit)
{
    // The receive timeout bounds each recv at limit. A server that keeps sending resets nothing
    // per call, so the total time is checked as well.
    timeval timeout{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const auto began = Clock::now();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A zero read is an orderly close, and a hard error such as a reset also counts as closed.
        // Timeouts and interrupted reads do not count as closed.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return true;
        // A timed-out read means the connection is still open. Data that keeps arriving past limit
        // also counts as not closed.
        if (n < 0 || Clock::now() - began > limit)
            return false;
    }
}

// Reads the process's resident memory in kB from the VmRSS line. stoul skips the spaces after the
// label and stops at the unit. Returns 0 if the file or the line is missing.
std::size_t residentKb(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6));
    return 0;
}

// Limits small enough that one address can use them up, and no trusted proxy: 127.0.0.1 is a
// client like any other.
std::map<std::string, std::string> tightLimits(std::map<std::string, std::string> more = {})
{
    std::map<std::string, std::string> limits{
        {"trusted_proxies", ""},       {"workers", "16"},           {"queue", "16"},
        {"connections_per_address", "16"}, {"requests_per_address", "4"}, {"head_seconds", "2"},
        {"read_timeout_seconds", "2"}, {"idle_timeout_seconds", "30"}, {"other_per_address", "0"},
        {"login_per_address", "0"},    {"login_per_account", "0"},  {"download_per_address", "0"},
        {"download_per_account", "0"}, {"register_per_address", "0"}, {"register_per_account", "0"},
    };
    // Entries in more replace the defaults key by key, so a test can change one limit, as with
    // workers 2 and queue 2, and keep all the rest.
    for (auto& [key, value] : more)
        limits[key] = value;
    return limits;
}

class ServiceEdge : public ::testing::Test {
protected:
    // Each test starts from empty tables plus one seed row. The tests look that row up as seed 1
    // and count its downloads.
    void SetUp() override
    {
        admin.clearTables();
        admin.run("DELETE FROM dunmerecat.service_session");
        admin.run("DELETE FROM dunmerecat.service_download");
        admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, `donlowd`) VALUES "
                  "('u', 'a.torrent', 't', '1KB', '0')");
    }

    // A lookup and a log-in (of an account registered at the first call) from 127.0.0.1, each
    // answered within a second.
    void expectServedPromptly(const OwnService& service)
    {
        // The 2 s connect and 5 s read timeouts bound a stalled call, so a starved service fails
        // the test within seconds. The one-second expectations below are what judge promptness.
        auto client = service.client();
        client->set_connection_timeout(2, 0);
        client->set_read_timeout(5, 0);
        auto began = Clock::now();
        EXPECT_EQ(statusOf(client->Get("/v1/seeds/1")), 200);
        EXPECT_LT(secondsSince(began), 1.0) << "lookup";
        // registered lives on the fixture, so the account is registered once per test and later
        // calls only log in. The registration itself is not timed.
        if (!registered) {
            ASSERT_FALSE(registeredBearer(*client, "normal", "pw").empty());
            registered = true;
        }
        began = Clock::now();
        EXPECT_EQ(statusOf(client->Post("/v1/sessions", loginBody("normal", "pw"), "application/x-protobuf")), 200);
        EXPECT_LT(secondsSince(began), 1.0) << "log-in";
    }

    AdminDb admin;
    bool registered = false;
};

TEST_F(ServiceEdge, SlowRequestHeadsAreCutAtTheirDeadlineAndHoldNoOneElse)
{
    OwnService service(tightLimits(), true);
    // 64 connections dripping a byte every half second: most are refused at once, the rest
    // hold at most their address's share of workers until the head's deadline.
    std::vector<int> slow;
    for (int i = 0; i < 64; ++i)
        slow.push_back(connectFrom(attacker, service.port()));
    std::atomic<bool> done{false};
    // The head never ends with a blank line, and at one byte each 500 ms its 43 bytes would take
    // over 20 s. So it can end only at the server's 2 s head deadline. done stops this thread
    // after the 5 s check.
    std::thread drip([&] {
        const std::string head = "GET /v1/seeds/1 HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        for (std::size_t at = 0; !done && at < head.size(); ++at) {
            for (int fd : slow)
                ::send(fd, head.data() + at, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    const auto began = Clock::now();
    // Repeats the lookup and log-in for 5 s, past the 2 s head deadline. This covers both the time
    // while slow heads are open and the time after they are cut.
    while (secondsSince(began) < 5)
        expectServedPromptly(service);
    done = true;
    drip.join();
    // Every dripping connection has been closed by now (2 s of head time, refusals at once).
    for (int fd : slow) {
        // A -1 descriptor never connected. Every other one must read as closed within a second.
        EXPECT_TRUE(fd < 0 || closedWithin(fd, std::chrono::seconds(1)));
        if (fd >= 0)
            ::close(fd);
    }
}

TEST_F(ServiceEdge, AHeaderFloodIsCutBeforeItIsKept)
{
    OwnService service(tightLimits(), true);
    // A memory baseline, taken before the flood, to show afterwards that the header bytes were not
    // kept.
    const std::size_t before = residentKb(service.pid());
    // Eight requests offering 64 MiB of short header lines each.
    std::vector<std::thread> floods;
    std::atomic<std::size_t> mostSent{0};
    for (int i = 0; i < 8; ++i)
        floods.emplace_back([&] {
            const int fd = connectFrom(attacker, service.port());
            // Each batch is 4096 lines of 23 to 26 bytes, roughly 100 KB. Batches repeat until 64
            // MiB have gone or a send fails, for example once the server closes the connection.
            std::string lines = "GET /v1/seeds/1 HTTP/1.1\r\n";
            for (int n = 0; n < 4096; ++n)
                lines += "X-Flood-" + std::to_string(n) + ": 1234567890\r\n";
            std::size_t sent = 0;
            while (sent < 64u * 1024 * 1024 && sendAll(fd, lines))
                sent += lines.size();
            // A lock-free maximum: on failure compare_exchange_weak reloads seen, so the loop ends
            // once mostSent is at least sent.
            std::size_t seen = mostSent;
            while (sent > seen && !mostSent.compare_exchange_weak(seen, sent)) {
            }
            ::close(fd);
        });
    expectServedPromptly(service);
    for (auto& flood : floods)
        flood.join();
    // sent counts only whole batches the kernel accepted. Any connection past 8 MiB would mean the
    // server kept reading far beyond a head's size.
    EXPECT_LT(mostSent.load(), 8u * 1024 * 1024) << "the server read on past the head's limit";
    // Across all eight floods, resident memory may grow by less than one flood's 64 MiB.
    EXPECT_LT(residentKb(service.pid()), before + 64 * 1024);

    // Within the head's bytes, too many lines are refused by their count.
    auto client = service.client();
    httplib::Headers many;
    // 200 headers of about 15 bytes come to roughly 3 KB, so a 431 here comes from the line count,
    // not the byte size.
    for (int n = 0; n < 200; ++n)
        many.emplace("X-Many-" + std::to_string(n), "1");
    EXPECT_EQ(statusOf(client->Get("/v1/seeds/1", many)), 431);
    expectServedPromptly(service);
}

TEST_F(ServiceEdge, IdleKeptAliveConnectionsWaitOnNoWorker)
{
    // Two workers and a queue of two: if idle keep-alive connections held workers, a third
    // connection would already have to wait.
    OwnService service(tightLimits({{"workers", "2"}, {"queue", "2"}}), true);
    // Seventy connections that each ask once and then stay open, idle, for 30 s.
    std::vector<int> idle;
    int answered = 0;
    for (int i = 0; i < 70; ++i) {
        const int fd = connectFrom(attacker, service.port());
        if (fd < 0)
            continue;
        idle.push_back(fd);
        char buffer[4096];
        // A two-second receive timeout keeps a connection that was accepted but never answered
        // from stalling the loop.
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // A connection closed unread gives recv 0 or an error, and is not counted as answered.
        if (sendAll(fd, "GET /v1/seeds/1 HTTP/1.1\r\nHost: x\r\n\r\n") && ::recv(fd, buffer, sizeof buffer, 0) > 0)
            ++answered;
    }
    EXPECT_LE(answered, 16);   // the address's connections; the others were closed unread
    EXPECT_GE(answered, 1);
    // Up to 16 idle connections stay open during these rounds. With only two workers, holding a
    // worker per idle connection would leave none for them.
    for (int round = 0; round < 3; ++round)
        expectServedPromptly(service);
    for (int fd : idle)
        ::close(fd);
}

TEST_F(ServiceEdge, SlowListingReadersHoldNoDatabaseSession)
{
    // Enough rows that a slow reader is far from the end while the test looks.
    admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, `donlowd`) "
              "SELECT 'u', CONCAT('s', seq, '.torrent'), CONCAT('a title long enough to weigh ', seq), '1KB', '0' "
              "FROM seq_1_to_40000");
    // listings_per_address 2 lets two of the eight listings proceed and refuses the other six with
    // 429.
    OwnService service(tightLimits({{"listings_per_address", "2"}, {"lowest_reply_rate", "1024"},
                                    {"read_timeout_seconds", "5"}}), true);
    std::vector<int> readers;
    for (int i = 0; i < 8; ++i) {
        // A 4096-byte receive buffer keeps little of the reply on the client's side, so the server
        // soon has to wait on the reader.
        const int fd = connectFrom(attacker, service.port(), 4096);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, "GET /v1/seeds HTTP/1.1\r\nHost: x\r\n\r\n"));
        // A read that waits a full second with nothing arriving ends that reader's thread.
        timeval timeout{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        readers.push_back(fd);
    }
    // Each reads a little now and then: about 20 KB a second.
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> reading;
    for (int fd : readers)
        reading.emplace_back([&, fd] {
            char buffer[1024];
            bool first = true;
            // At most 1 KB per read with a 50 ms pause between reads gives about 20 KB a second.
            while (!done) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                // Only the first chunk holds the status line, so 429 is looked for there alone.
                if (first && std::string(buffer, static_cast<std::size_t>(n)).find(" 429 ") != std::string::npos)
                    ++refused;
                first = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    // Three seconds, so that any transaction opened for a listing would be older than the 2 s the
    // query below looks for.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(refused.load(), 6);   // two listings at once for the address
    // The listing was read once, into memory: no transaction waits on the readers. (Short ones
    // of the services' own feed readers, or of a test running beside, come and go.)
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM information_schema.innodb_trx WHERE trx_started < NOW() - INTERVAL 2 SECOND"),
              "0");
    expectServedPromptly(service);
    done = true;
    for (auto& thread : reading)
        thread.join();
    for (int fd : readers)
        ::close(fd);

    // A reader that stops reading is cut off rather than held for ever (what it was sent still
    // sits in the buffers on its side).
    const auto listingsEnded = [&] {
        // Counts finished listings in the service's log. A new line appears when the stalled
        // listing ends.
        const std::string log = service.log();
        std::size_t count = 0;
        for (std::size_t at = log.find("route=list status=200"); at != std::string::npos;
             at = log.find("route=list status=200", at + 1))
            ++count;
        return count;
    };
    const std::size_t ended = listingsEnded();
    // This reader sends its request and never reads. With a 4096-byte buffer, the server's writes
    // soon stop making progress.
    const int stalled = connectFrom(attacker, service.port(), 4096);
    ASSERT_TRUE(sendAll(stalled, "GET /v1/seeds HTTP/1.1\r\nHost: x\r\n\r\n"));
    const auto began = Clock::now();
    // Polls for up to 30 s so that a failure reports how long it took instead of hanging. The
    // expectation then asks for an end within 15 s.
    while (listingsEnded() == ended && secondsSince(began) < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(secondsSince(began), 15);
    ::close(stalled);
}

// Adds a 1 MiB seed file under the seed row's name, so downloads of seed 1 are large enough to
// break off midway.
class EdgeDownloads : public ServiceEdge {
protected:
    void SetUp() override
    {
        ServiceEdge::SetUp();
        for (const auto& entry : std::filesystem::directory_iterator(ftpSeedFolder()))
            std::filesystem::remove(entry.path());
        seed.assign(1024 * 1024, 'x');
        putServerSeed("a.torrent", seed);
    }

    // Registers account with password pw on this service and returns its bearer value. An empty
    // value fails the test but is still returned.
    std::string bearer(const OwnService& service, const std::string& account)
    {
        const std::string bearer = registeredBearer(*service.client(), account, "pw");
        EXPECT_FALSE(bearer.empty()) << account;
        return bearer;
    }

    // The download count of seed 1, as text, the way the database returns it.
    std::string count() { return admin.value("SELECT `donlowd` FROM dunmerecat.sql_new WHERE `ID` = 1"); }

    std::string seed;
};

TEST_F(EdgeDownloads, ARangeNeitherCutsABodyNorSkipsTheCount)
{
    OwnService service(tightLimits(), true);
    const std::string as = bearer(service, "ranger");
    auto client = service.client();
    for (int i = 0; i < 3; ++i) {
        // bytes=-1 asks for only the last byte, yet each answer must be a 200 with the whole 1
        // MiB. Each fresh key makes every download count.
        const auto result = client->Get("/v1/seeds/1/file", {{"Authorization", as}, {"Range", "bytes=-1"},
                                                             {"Idempotency-Key", randomHex(16)}});
        ASSERT_EQ(statusOf(result), 200);
        EXPECT_EQ(result->body.size(), seed.size());
    }
    EXPECT_EQ(count(), "3");   // three whole files went out
    // A refusal's body is whole whatever the Range.
    const auto missing = client->Get("/v1/seeds/99", {{"Range", "bytes=0-3"}});
    wire::Problem problem;
    EXPECT_EQ(statusOf(missing), 404);
    EXPECT_TRUE(missing && problem.ParseFromString(missing->body) && problem.code() == "not_found");
}

TEST_F(EdgeDownloads, ADownloadBrokenOffBeforeItsEndCountsNothing)
{
    OwnService service(tightLimits(), true);
    const std::string as = bearer(service, "quitter");
    // An 8192-byte receive buffer keeps the client far short of the 1 MiB end when it stops
    // reading.
    const int fd = connectFrom(attacker, service.port(), 8192);
    ASSERT_TRUE(sendAll(fd, "GET /v1/seeds/1/file HTTP/1.1\r\nHost: x\r\nAuthorization: " + as
                                + "\r\nIdempotency-Key: " + randomHex(16) + "\r\n\r\n"));
    std::size_t received = 0;
    char buffer[8192];
    // Reads about 100 KB, a tenth of the file, so the download is broken off well before its end.
    while (received < 100 * 1024) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        received += static_cast<std::size_t>(n);
    }
    // Linger enabled with a zero timeout makes close send a reset instead of an orderly close,
    // discarding unread data.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    // Gives the service three seconds to notice the reset and end the transfer.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(count(), "0");

    auto client = service.client();
    // A whole download afterwards counts 1. This shows counting still works and that the
    // broken-off download added nothing.
    const auto whole = client->Get("/v1/seeds/1/file", {{"Authorization", as}, {"Idempotency-Key", randomHex(16)}});
    ASSERT_EQ(statusOf(whole), 200);
    EXPECT_EQ(whole->body, seed);
    EXPECT_EQ(count(), "1");
}

TEST_F(ServiceEdge, TlsOffersOnlyForwardSecretSuites)
{
    OwnService service(tightLimits());
    struct Case {
        const char* ciphers;
        bool accepted;
    };
    // AES128-SHA and AES256-GCM-SHA384 use RSA key exchange with no ephemeral key. The ECDHE pair
    // gives forward secrecy.
    for (const Case c : {Case{"AES128-SHA", false}, Case{"AES256-GCM-SHA384", false},
                         Case{"ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256", true}}) {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        // Capping at TLS 1.2 makes the cipher list decide what is offered, since that list does
        // not govern TLS 1.3 suites.
        SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(context, c.ciphers);
        const int fd = connectFrom("127.0.0.1", service.port());
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        // SSL_connect returns 1 only on a completed handshake. A suite the server refuses ends the
        // handshake in failure.
        EXPECT_EQ(SSL_connect(ssl) == 1, c.accepted) << c.ciphers;
        SSL_free(ssl);
        ::close(fd);
        SSL_CTX_free(context);
    }
}

TEST_F(ServiceEdge, ACodingRefusedWithQZeroIsNeverSent)
{
    OwnService service(tightLimits(), true);
    auto client = service.client();
    // With decompression off, the Content-Encoding header is seen exactly as the server sent it.
    client->set_decompress(false);
    struct Case {
        const char* accepted;
        const char* sent;
    };
    // The listing's tag names the feed, which the changes route asks for.
    const auto listing = client->Get("/v1/seeds");
    ASSERT_EQ(statusOf(listing), 200);
    const std::string tag = listing->get_header_value("ETag");   // "feed-<feed>-<sequence>"
    // For a tag of "feed-abc-42" with its quotes, rfind finds the last dash at 9. The feed is then
    // abc, from 6 to 9, and the sequence is 42, dropping the closing quote.
    const std::string feed = tag.substr(6, tag.rfind('-') - 6);
    const std::string sequence = tag.substr(tag.rfind('-') + 1, tag.size() - tag.rfind('-') - 2);
    const std::string changes = "/v1/seed-changes?since=" + sequence + "&feed=" + feed;
    // Each case pairs an Accept-Encoding with the coding expected. q=0 rules a coding out, and a
    // wildcard at q=0 rules all out. With no weights, zstd is chosen over gzip. A higher q wins,
    // as gzip at 0.5 over zstd at 0.4.
    for (const Case c : {Case{"gzip;q=0", ""}, Case{"zstd;q=0, gzip", "gzip"}, Case{"zstd, gzip", "zstd"},
                         Case{"*;q=0", ""}, Case{"gzip;q=0.5, zstd;q=0.4", "gzip"}})
        for (const std::string& path : {std::string("/v1/seeds"), changes}) {
            const auto result = client->Get(path, {{"Accept-Encoding", c.accepted}});
            ASSERT_EQ(statusOf(result), 200) << path;
            EXPECT_EQ(result->get_header_value("Content-Encoding"), c.sent) << c.accepted << " " << path;
        }
}

TEST_F(ServiceEdge, ARequestRefusedBeforeRoutingIsLoggedAsItself)
{
    OwnService service(tightLimits(), true);
    const int fd = connectFrom("127.0.0.1", service.port());
    wire::RegisterRequest registration;
    registration.set_account("logged");
    registration.set_password("pw");
    registration.set_password_again("pw");
    registration.set_qq("12345");
    registration.set_tel("1380000000");
    const std::string body = registration.SerializeAsString();
    // A valid registration is followed, on the same connection, by bytes that form no request
    // line. The server answers 201 to the first request and 400 to the second, before any route is
    // known.
    ASSERT_TRUE(sendAll(fd, "POST /v1/accounts HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-protobuf\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body
                            + "NONSENSE\r\n\r\n"));
    // Both answers arrive on the same connection.
    std::string answers;
    char buffer[4096];
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Reads until the 400 arrives.
    while (answers.find("HTTP/1.1 400") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0) << answers;
        answers.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // A short wait for the log lines to be written.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string log = service.log();
    EXPECT_NE(log.find("route=register status=201"), std::string::npos) << log;
    EXPECT_NE(log.find("route=other status=400 "), std::string::npos) << log;
    // From the first status=400 line on, an empty user must appear, so the refusal is not logged
    // under the account registered just before.
    const std::size_t refused = log.find("status=400");
    ASSERT_NE(refused, std::string::npos);
    EXPECT_NE(log.find("user=\"\"", refused), std::string::npos) << log;
}

TEST_F(ServiceEdge, HealthIsLimitedAndAsksTheStoreOnlyNowAndThen)
{
    // other_per_address 30 sits below the 40 health checks asked. The expectations leave slack: at
    // least 25 served and at least 5 refused.
    OwnService service(tightLimits({{"other_per_address", "30"}}), true);
    auto client = service.client();
    // Counts USER commands in the store's FTP command log, one per log-in.
    const auto logIns = [] {
        int count = 0;
        for (const std::string& line : ftpCommandLog())
            count += line.rfind("USER", 0) == 0;
        return count;
    };
    const int before = logIns();
    int healthy = 0;
    int limited = 0;
    for (int i = 0; i < 40; ++i) {
        const int status = statusOf(client->Get("/healthz"));
        healthy += status == 200;
        limited += status == 429;
    }
    EXPECT_GE(healthy, 25);
    EXPECT_GE(limited, 5);
    // At most two new store log-ins for 40 health checks: the store is asked only now and then,
    // not on every request.
    EXPECT_LE(logIns() - before, 2);
}

TEST_F(EdgeDownloads, AFrozenStoreHoldsUpNoRequestThatNeedsOnlyTheDatabase)
{
    OwnService service(tightLimits(), true);
    const std::string as = bearer(service, "freezer");
    auto client = service.client();
    // One download first, so the service has used the store before it is frozen.
    ASSERT_EQ(statusOf(client->Get("/v1/seeds/1/file", {{"Authorization", as}, {"Idempotency-Key", randomHex(16)}})), 200);
    freezeFtpSessions(true);
    // The idle store connection is logged out after 2 s, into a store that no longer answers.
    const auto began = Clock::now();
    // Five seconds outlast the 2 s after which the idle store connection is logged out, so the
    // checks run while that log-out meets a store that no longer answers.
    while (secondsSince(began) < 5) {
        expectServedPromptly(service);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Unfreezes the store so that later tests find it answering.
    freezeFtpSessions(false);
}

} // namespace
