// The service's limits and its behaviour when what it stands on goes away, with services of
// the test's own (scripted limits) over the run folder's database and FTP store.
#include "core/service_client.h"
#include "tests/support/service_environment.h"
#include "tests/support/test_environment.h"

#include "catalogue.pb.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

using Clock = std::chrono::steady_clock;

class ServiceLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        admin.clearTables();
        admin.run("DELETE FROM dunmerecat.service_session");
    }
    AdminDb admin;
};

// Wrong passwords for a named account, from anywhere, once kept its owner out.
TEST_F(ServiceLimits, WrongPasswordsSlowTheirOwnAddressAndTheOwnerStillLogsIn)
{
    // Behind the trusted proxy (the test itself) each forwarded address is a sender of its own.
    // login_per_account=1: the account takes 60 wrong passwords at once over all addresses.
    OwnService service({{"login_per_account", "1"}, {"login_per_address", "0"}, {"trusted_proxies", "127.0.0.1"}});
    // An older plain-text account, so that the many wrong tries below cost no hashing.
    const auto keepPlainPassword = [&] { admin.run("UPDATE dunmerecat.sql_admin SET `pwd` = 'right-pw' WHERE `username` = 'target'"); };
    admin.run("INSERT INTO dunmerecat.sql_admin (`username`, `pwd`, `jf`) VALUES ('target', 'right-pw', '10')");
    auto client = service.client();
    const auto logIn = [&](const std::string& password, const std::string& from) {
        wire::LoginRequest request;
        request.set_account("target");
        request.set_password(password);
        return client->Post("/v1/sessions", {{"X-Forwarded-For", from}}, request.SerializeAsString(),
                            "application/x-protobuf");
    };
    const auto retryAfter = [](const httplib::Result& result) {
        return result ? result->get_header_value("Retry-After") : std::string();
    };
    EXPECT_EQ(statusOf(logIn("right-pw", "203.0.113.5")), 200);   // the owner's usual address
    keepPlainPassword();

    // A guessing address has a few free tries, then waits, longer each time.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(statusOf(logIn("guess", "198.51.100.1")), 401);
    auto refused = logIn("right-pw", "198.51.100.1");
    EXPECT_EQ(statusOf(refused), 429);
    EXPECT_EQ(retryAfter(refused), "1");
    // Meanwhile the owner logs in from anywhere else.
    EXPECT_EQ(statusOf(logIn("right-pw", "192.0.2.77")), 200);
    keepPlainPassword();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(statusOf(logIn("guess", "198.51.100.1")), 401);
    refused = logIn("guess", "198.51.100.1");
    EXPECT_EQ(statusOf(refused), 429);
    EXPECT_EQ(retryAfter(refused), "2");

    // Many guessing addresses spend the account's budget: then a fresh address waits too, but
    // the owner's own addresses still get in.
    int guesses = 6;
    for (int address = 2; address < 40 && guesses < 200; ++address)
        for (int i = 0; i < 5; ++i)
            if (statusOf(logIn("guess", "198.51.100." + std::to_string(address))) == 401)
                ++guesses;
    EXPECT_GE(guesses, 60);
    EXPECT_LE(guesses, 62);   // and one a minute more
    EXPECT_EQ(statusOf(logIn("guess", "198.51.100.250")), 429);
    EXPECT_EQ(statusOf(logIn("right-pw", "203.0.113.5")), 200);
}

TEST_F(ServiceLimits, AddressesComeFromForwardedForOnlyThroughATrustedProxy)
{
    // Behind the trusted proxy (the test itself, on 127.0.0.1) each forwarded address has its
    // own bucket; the leftmost entries are the sender's own words and are not believed.
    {
        OwnService service({{"register_per_address", "2"}, {"register_per_account", "0"},
                            {"trusted_proxies", "127.0.0.1"}});
        auto client = service.client();
        const auto registerFrom = [&](const std::string& forwardedFor) {
            return statusOf(client->Post("/v1/accounts", {{"X-Forwarded-For", forwardedFor}}, "",
                                         "application/x-protobuf"));
        };
        EXPECT_EQ(registerFrom("198.51.100.1"), 422);
        EXPECT_EQ(registerFrom("198.51.100.1"), 422);
        EXPECT_EQ(registerFrom("198.51.100.1"), 429);
        EXPECT_EQ(registerFrom("198.51.100.2"), 422);
        EXPECT_EQ(registerFrom("10.9.9.9, 198.51.100.1"), 429);
    }
    // Without a trusted proxy the header changes nothing: everyone here is 127.0.0.1.
    OwnService service({{"register_per_address", "2"}, {"register_per_account", "0"}, {"trusted_proxies", ""}});
    auto client = service.client();
    for (const char* forwarded : {"198.51.100.1", "198.51.100.2"})
        EXPECT_EQ(statusOf(client->Post("/v1/accounts", {{"X-Forwarded-For", forwarded}}, "", "application/x-protobuf")),
                  422);
    EXPECT_EQ(statusOf(client->Post("/v1/accounts", {{"X-Forwarded-For", "198.51.100.3"}}, "", "application/x-protobuf")),
              429);
}

TEST_F(ServiceLimits, ASilentConnectionHoldsNoWorker)
{
    // Plain HTTP on loopback (no certificate), one worker and no queue: a connection that
    // sends nothing waits for its first bytes without the worker.
    OwnService service({{"workers", "1"}, {"queue", "0"}, {"read_timeout_seconds", "3"}}, true);
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(service.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto began = Clock::now();
    EXPECT_EQ(statusOf(service.client()->Get("/v1/seeds")), 200);
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(2));
    ::close(silent);
}

TEST_F(ServiceLimits, ASilentSenderIsCutOffAtTheReadTimeOut)
{
    OwnService service({{"read_timeout_seconds", "2"}, {"idle_timeout_seconds", "1"}}, true);
    const int slow = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(service.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string start = "POST /v1/sessions HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc";
    ASSERT_EQ(::write(slow, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    const auto began = Clock::now();
    char buffer[512];
    while (::read(slow, buffer, sizeof buffer) > 0) {
    }
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(6));
    ::close(slow);
    EXPECT_TRUE(service.isRunning());
}

TEST_F(ServiceLimits, BadSettingsStopTheServerNamingTheKey)
{
    const std::string servers = "[database]\nhost=127.0.0.1\nuser=u\npassword=p\n[ftp]\nhost=127.0.0.1\nuser=u\npassword=p\n";
    struct Case {
        std::string text;
        const char* named;
    };
    const Case cases[] = {
        {"[listen]\naddress=0.0.0.0\n" + servers, "[listen] address"},
        {"[listen]\nport=70000\n" + servers, "[listen] port"},
        {"[listen]\ncert_file=/x.pem\n" + servers, "[listen] key_file"},
        {servers + "[limits]\nworkers=0\n", "[limits] workers"},
        {servers + "[limits]\nlogin_per_account=many\n", "[limits] login_per_account"},
        {"[database]\nhost=127.0.0.1\nuser=u\n[ftp]\nhost=h\nuser=u\npassword=p\n", "[database] password"},
        {servers + "[ftp]\ntls=maybe\n", "[ftp] tls"},
        {servers + "[listing]\ncache_seconds=-5\n", "[listing] cache_seconds"},
        {servers + "[listing]\nchange_log_hours=0\n", "[listing] change_log_hours"},
    };
    for (const Case& c : cases) {
        const StartFailure failure = runServerExpectingFailure(c.text);
        EXPECT_NE(failure.status, 0) << c.named;
        EXPECT_NE(failure.output.find(c.named), std::string::npos) << failure.output;
    }
}

TEST_F(ServiceLimits, ADatabaseThatGoesAwayMakesTheServiceUnavailableUntilItIsBack)
{
    OwnService service(std::map<std::string, std::string>{});
    auto client = service.client();
    ASSERT_EQ(statusOf(client->Get("/v1/seeds")), 200);
    stopDatabaseServer();
    const auto began = Clock::now();
    const auto listing = client->Get("/v1/seeds");
    const auto lookup = client->Get("/v1/seeds/1");
    const auto login = client->Post("/v1/sessions", loginBody("anyone", "wrong"), "application/x-protobuf");
    const auto health = client->Get("/healthz");
    startDatabaseServer();
    EXPECT_EQ(statusOf(listing), 503);
    EXPECT_EQ(statusOf(lookup), 503);
    EXPECT_EQ(statusOf(login), 503);
    EXPECT_EQ(statusOf(health), 503);
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(40));

    EXPECT_EQ(statusOf(client->Get("/v1/seeds")), 200);
    EXPECT_EQ(statusOf(client->Get("/healthz")), 200);

    // The service client tells the window the service cannot be reached.
    ServiceClient serviceClient(
        ServiceSettings{"https://127.0.0.1:" + std::to_string(service.port()), serviceSettings().tls, {}});
    stopDatabaseServer();
    EXPECT_TRUE(serviceClient.listSeeds().empty());
    EXPECT_EQ(serviceClient.lastProblem(), LinkProblem::Unreachable);
    startDatabaseServer();
    serviceClient.listSeeds();
    EXPECT_EQ(serviceClient.lastProblem(), LinkProblem::None);
}

TEST_F(ServiceLimits, AStoreThatGoesAwayMakesDownloadsUnavailableUntilItIsBack)
{
    putServerSeed("s.torrent", "seed bytes");
    putServerSeed("t.torrent", "other seed");
    admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, `donlowd`) VALUES "
              "('u', 's.torrent', 't', '1KB', '0'), ('u', 't.torrent', 't', '1KB', '0')");
    OwnService service(std::map<std::string, std::string>{});
    ServiceClient client(ServiceSettings{"https://127.0.0.1:" + std::to_string(service.port()), serviceSettings().tls, {}});
    ASSERT_TRUE(client.registerAccount("storeuser", "pw", "12345", "1380000000"));
    ASSERT_EQ(client.logIn("storeuser", "pw"), LoginResult::LoggedIn);
    ScratchFolder folder;
    const std::string destination = (folder / "s.torrent").string();
    ASSERT_EQ(client.downloadSeed("1", {}, destination, {}), TransferOutcome::Done);

    stopFtpServer();
    const auto began = Clock::now();
    EXPECT_EQ(client.downloadSeed("2", {}, destination, {}), TransferOutcome::Failed);
    EXPECT_EQ(client.lastProblem(), LinkProblem::Unreachable);
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(40));
    EXPECT_EQ(readFileBytes(destination), "seed bytes");   // the failed one left the file alone
    // A seed served a moment ago is still served: stored seeds are never replaced.
    EXPECT_EQ(client.downloadSeed("1", {}, destination, {}), TransferOutcome::Done);
    startFtpServer();
    EXPECT_EQ(client.downloadSeed("2", {}, destination, {}), TransferOutcome::Done);
    EXPECT_EQ(readFileBytes(destination), "other seed");
    for (int i = 0; i < 20 && admin.value("SELECT GROUP_CONCAT(`donlowd` ORDER BY `ID`) FROM dunmerecat.sql_new") != "2,1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(admin.value("SELECT GROUP_CONCAT(`donlowd` ORDER BY `ID`) FROM dunmerecat.sql_new"), "2,1");
}

TEST_F(ServiceLimits, AnUnreachableServiceIsToldApartFromARefusal)
{
    ServiceClient client(ServiceSettings{"https://127.0.0.1:" + std::to_string(unusedPort()), serviceSettings().tls, {}});
    const SessionOpenResult opened = client.open();
    EXPECT_FALSE(opened.databaseConnected);
    EXPECT_EQ(client.lastProblem(), LinkProblem::Unreachable);
    EXPECT_EQ(client.logIn("a", "b"), LoginResult::WrongCredentials);
    EXPECT_EQ(client.lastProblem(), LinkProblem::Unreachable);

    // A certificate from another authority is no service of ours.
    ScratchFolder folder;
    ServiceSettings impostor = serviceSettings();
    impostor.tls.caFile = makeOtherAuthority(folder);
    ServiceClient wary(impostor);
    EXPECT_FALSE(wary.open().databaseConnected);
    EXPECT_EQ(wary.lastProblem(), LinkProblem::Unreachable);

    // A plain address with TLS required is never spoken to in the clear.
    OwnService plain(std::map<std::string, std::string>{}, true);
    ServiceClient careful(ServiceSettings{"http://127.0.0.1:" + std::to_string(plain.port()), serviceSettings().tls, {}});
    EXPECT_FALSE(careful.open().databaseConnected);
    EXPECT_EQ(careful.lastProblem(), LinkProblem::Unreachable);
    ServiceClient trusting(ServiceSettings{"http://127.0.0.1:" + std::to_string(plain.port()), {TlsMode::Off, {}}, {}});
    EXPECT_TRUE(trusting.open().databaseConnected);

    // A few wrong passwords from one address, then it is told to wait.
    OwnService service(std::map<std::string, std::string>{});
    ServiceClient limited(ServiceSettings{"https://127.0.0.1:" + std::to_string(service.port()), serviceSettings().tls, {}});
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(limited.logIn("x", "y"), LoginResult::WrongCredentials);
    EXPECT_EQ(limited.lastProblem(), LinkProblem::None);
    EXPECT_EQ(limited.logIn("x", "y"), LoginResult::WrongCredentials);
    EXPECT_EQ(limited.lastProblem(), LinkProblem::TooManyRequests);
}

} // namespace
