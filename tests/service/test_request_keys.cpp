// A publish named by a request id and a download named by a key, retried as a client does after
// a lost reply: one row, one count, whatever point the first attempt reached. Against the real
// servers of scripts/local_servers.sh.
#include "core/hex_text.h"
#include "core/seed_file_store.h"
#include "core/service_client.h"
#include "tests/support/service_environment.h"
#include "tests/support/test_environment.h"
#include "tests/support/torrent_maker.h"

#include "catalogue.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

const std::string firstId(16, '\x11');
const std::string password = "secret-1";

// A real seed of 1500 bytes, 2 KB once rounded up; another salt makes another seed.
std::string seedContent(unsigned char salt = 0)
{
    return torrentOfSize(1500, salt);
}

std::string publishBody(const std::string& requestId, const std::string& fileName = "retried.torrent",
                        unsigned char salt = 0)
{
    wire::PublishRequest request;
    request.set_file_name(fileName);
    request.set_title("t");
    request.set_description("d");
    request.set_content(seedContent(salt));
    request.set_request_id(requestId);
    return request.SerializeAsString();
}

class RequestKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        admin.clearTables();
        admin.run("DELETE FROM dunmerecat.service_session");
        admin.run("DELETE FROM dunmerecat.service_publish");
        admin.run("DELETE FROM dunmerecat.service_download");
        for (const auto& entry : std::filesystem::directory_iterator(ftpSeedFolder()))
            std::filesystem::remove(entry.path());
    }

    // Another test may have restarted the database: a request that meets one of the service's
    // stale connections gets 503, and a client tries again, as this one does.
    template <typename Send>
    httplib::Result served(Send&& send)
    {
        auto result = send();
        for (int attempt = 0; attempt < 20 && statusOf(result) == 503; ++attempt)
            result = send();
        return result;
    }

    // A registered account and the bearer header of a raw log-in as it.
    httplib::Headers loggedIn(const std::string& account)
    {
        const std::string bearer = registeredBearer(*raw, account, password);
        EXPECT_FALSE(bearer.empty()) << account;
        return {{"Authorization", bearer}};
    }

    httplib::Result publish(const httplib::Headers& as, const std::string& body)
    {
        return served([&] { return raw->Post("/v1/seeds", as, body, "application/x-protobuf"); });
    }

    std::string rowsFor(const std::string& fileName)
    {
        return admin.value("SELECT COUNT(*) FROM dunmerecat.sql_new WHERE file_lj = '" + fileName + "'");
    }

    std::string idOf(const std::string& fileName)
    {
        return admin.value("SELECT `ID` FROM dunmerecat.sql_new WHERE file_lj = '" + fileName + "'");
    }

    std::string countOf(const std::string& fileName)
    {
        return admin.value("SELECT `donlowd` FROM dunmerecat.sql_new WHERE file_lj = '" + fileName + "'");
    }

    // A download under a key, as a client sends it, on a client of its own.
    static httplib::Result keyedDownload(httplib::Client& client, const httplib::Headers& as,
                                         const std::string& seedId, const std::string& key)
    {
        httplib::Headers headers = as;
        headers.emplace("Idempotency-Key", key);
        return client.Get("/v1/seeds/" + seedId + "/file", headers);
    }

    // How many UPDATE statements the database server has run since it started.
    std::uint64_t updatesSoFar()
    {
        return std::stoull(admin.rows("SHOW GLOBAL STATUS LIKE 'Com_update'").at(0).at(1).value());
    }

    AdminDb admin;
    std::unique_ptr<httplib::Client> raw = rawServiceClient();
};

TEST_F(RequestKeys, ARetryOfAPublishThatWentThroughAnswersAsTheFirstAndAddsNothing)
{
    const auto as = loggedIn("retrier");
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto result = publish(as, publishBody(firstId));
        ASSERT_EQ(statusOf(result), 201) << "attempt " << attempt;
        wire::PublishReply reply;
        ASSERT_TRUE(reply.ParseFromString(result->body));
        EXPECT_EQ(reply.size_kb(), 2);
    }
    EXPECT_EQ(rowsFor("retried.torrent"), "1");
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.service_publish"), "1");
}

// The file was stored and the id recorded, but the row never made it (a database node lost in
// between): the retry inserts the row once, without storing the file again.
TEST_F(RequestKeys, ARetryAfterTheRowWasLostPublishesItOnce)
{
    const auto as = loggedIn("retrier");
    ASSERT_EQ(statusOf(publish(as, publishBody(firstId))), 201);
    admin.run("DELETE FROM dunmerecat.sql_new");
    ASSERT_EQ(rowsFor("retried.torrent"), "0");
    for (int attempt = 0; attempt < 2; ++attempt)
        ASSERT_EQ(statusOf(publish(as, publishBody(firstId))), 201) << "attempt " << attempt;
    EXPECT_EQ(rowsFor("retried.torrent"), "1");
    EXPECT_EQ(admin.value("SELECT `username` FROM dunmerecat.sql_new"), "retrier");
}

TEST_F(RequestKeys, AnIdThatDoesNotFitItsPublishIsRefused)
{
    const auto owner = loggedIn("owner");
    const auto other = loggedIn("other");
    ASSERT_EQ(statusOf(publish(owner, publishBody(firstId))), 201);
    struct Case {
        const char* what;
        const httplib::Headers* as;
        std::string body;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"an id of 15 bytes", &owner, publishBody(std::string(15, '\x22'), "short.torrent"), 400, "bad_request"},
        {"an id of 17 bytes", &owner, publishBody(std::string(17, '\x22'), "long.torrent"), 400, "bad_request"},
        {"another user's id", &other, publishBody(firstId), 400, "bad_request"},
        {"the id with another file name", &owner, publishBody(firstId, "renamed.torrent"), 400, "bad_request"},
        {"a fresh id for a stored name", &owner, publishBody(std::string(16, '\x33'), "retried.torrent", 1), 409,
         "name_taken"},
        {"a fresh id for a published seed", &owner, publishBody(std::string(16, '\x44'), "again.torrent"), 409,
         "already_published"},
    };
    for (const Case& c : cases) {
        const auto result = publish(*c.as, c.body);
        EXPECT_EQ(statusOf(result), c.status) << c.what;
        EXPECT_EQ(problemCode(result), c.code) << c.what;
    }
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.sql_new"), "1");
    EXPECT_FALSE(std::filesystem::exists(ftpSeedFolder() + "renamed.torrent"));
}

// Without an id the retry is a second publish of the same seed, and is refused.
TEST_F(RequestKeys, WithoutAnIdARetryIsRefused)
{
    const auto as = loggedIn("plain");
    ASSERT_EQ(statusOf(publish(as, publishBody({}))), 201);
    const auto again = publish(as, publishBody({}));
    EXPECT_EQ(statusOf(again), 409);
    EXPECT_EQ(problemCode(again), "already_published");
    EXPECT_EQ(rowsFor("retried.torrent"), "1");
}

// The desktop program's service client names each publish with a fresh id.
TEST_F(RequestKeys, TheServiceClientSendsAFreshIdWithEachPublish)
{
    loggedIn("desktop");
    ServiceClient client(serviceSettings());
    ASSERT_EQ(client.logIn("desktop", password), LoginResult::LoggedIn);
    ScratchFolder folder;
    unsigned char salt = 0;
    for (const std::string name : {"one.torrent", "two.torrent"}) {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary) << seedContent(++salt);
        const SeedDraft draft{name, "t", "d", 0};
        ASSERT_EQ(client.uploadSeed(LocalSeedFile(path), draft, {}), TransferOutcome::Done) << name;
        ASSERT_TRUE(client.publishSeed(draft));
    }
    EXPECT_EQ(admin.value("SELECT COUNT(DISTINCT `request_id`) FROM dunmerecat.service_publish "
                          "WHERE `username` = 'desktop' AND LENGTH(`request_id`) = 16"),
              "2");
}

TEST_F(RequestKeys, ADownloadAskedForAgainUnderItsKeyCountsOnce)
{
    const auto as = loggedIn("fetcher");
    ASSERT_EQ(statusOf(publish(as, publishBody(firstId))), 201);
    const std::string path = "/v1/seeds/" + admin.value("SELECT `ID` FROM dunmerecat.sql_new") + "/file";
    const auto download = [&](const std::string& key) {
        httplib::Headers headers = as;
        if (!key.empty())
            headers.emplace("Idempotency-Key", key);
        return served([&] { return raw->Get(path, headers); });
    };
    struct Case {
        const char* what;
        std::string key;
        int status;
        const char* count;   // after this download
    };
    const std::string someKey(32, 'a');
    const Case cases[] = {
        {"a first key", someKey, 200, "1"},
        {"the same key again", someKey, 200, "1"},
        {"the same key in capitals", std::string(32, 'A'), 200, "1"},
        {"another key", std::string(32, 'b'), 200, "2"},
        {"no key: counted as ever", "", 200, "3"},
        {"no key again", "", 200, "4"},
        {"a key of 31 hex digits", std::string(31, 'c'), 400, "4"},
        {"a key of 33 hex digits", std::string(33, 'c'), 400, "4"},
        {"a key that is no hex", std::string(32, 'g'), 400, "4"},
    };
    for (const Case& c : cases) {
        const auto result = download(c.key);
        EXPECT_EQ(statusOf(result), c.status) << c.what;
        if (c.status == 200)
            EXPECT_EQ(result->body, seedContent()) << c.what;
        else
            EXPECT_EQ(problemCode(result), "bad_request") << c.what;
        // Without a key the count comes just after the last byte: it is waited for.
        std::string count = admin.value("SELECT `donlowd` FROM dunmerecat.sql_new");
        for (int wait = 0; wait < 50 && count != c.count; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            count = admin.value("SELECT `donlowd` FROM dunmerecat.sql_new");
        }
        EXPECT_EQ(count, c.count) << c.what;
    }
}

// The desktop program's service client names each download with a fresh key.
TEST_F(RequestKeys, TheServiceClientSendsAFreshKeyWithEachDownload)
{
    const auto as = loggedIn("keyed");
    ASSERT_EQ(statusOf(publish(as, publishBody(firstId))), 201);
    ServiceClient client(serviceSettings());
    ASSERT_EQ(client.logIn("keyed", password), LoginResult::LoggedIn);
    ScratchFolder folder;
    const std::string id = admin.value("SELECT `ID` FROM dunmerecat.sql_new");
    for (int download = 0; download < 2; ++download)
        ASSERT_EQ(client.downloadSeed(id, {}, (folder / "got.torrent").string(), {}), TransferOutcome::Done);
    EXPECT_EQ(admin.value("SELECT `donlowd` FROM dunmerecat.sql_new"), "2");
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.service_download"), "2");
}

// Downloads at once under keys of their own: each counts once and none is cut off, however
// often two of them meet on the same count.
TEST_F(RequestKeys, KeyedDownloadsAtOnceAllFinishAndCountOnceEach)
{
    const auto as = loggedIn("crowd");
    ASSERT_EQ(statusOf(publish(as, publishBody(firstId))), 201);
    const std::string id = idOf("retried.torrent");
    constexpr int downloads = 80;
    constexpr int atOnce = 16;
    const std::uint64_t updatesBefore = updatesSoFar();
    std::atomic<int> whole{0};
    std::atomic<int> next{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < atOnce; ++c)
        clients.emplace_back([&] {
            const auto client = rawServiceClient();
            for (int n = next++; n < downloads; n = next++) {
                const auto result = keyedDownload(*client, as, id, hexOf(std::string(15, '\x5A') + char(n)));
                if (result && result->status == 200 && result->body == seedContent())
                    ++whole;
            }
        });
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(whole.load(), downloads);
    EXPECT_EQ(countOf("retried.torrent"), std::to_string(downloads));
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.service_download"), std::to_string(downloads));
    // Each count is one update, give or take the few the service makes besides; a count that
    // compares against a stale read tries hundreds of times.
    const std::uint64_t updates = updatesSoFar() - updatesBefore;
    RecordProperty("updates", std::to_string(updates));
    EXPECT_LE(updates, 4u * downloads) << updates << " updates for " << downloads << " downloads";
}

// A key names one download of one seed by one user: the same key elsewhere is another download.
TEST_F(RequestKeys, AKeyBelongsToOneSeedAndOneUser)
{
    const auto first = loggedIn("first");
    const auto second = loggedIn("second");
    ASSERT_EQ(statusOf(publish(first, publishBody(firstId, "key-a.torrent", 1))), 201);
    ASSERT_EQ(statusOf(publish(first, publishBody(std::string(16, '\x12'), "key-b.torrent", 2))), 201);
    const std::string key = hexOf(std::string(16, '\x77'));
    struct Case {
        const char* what;
        const httplib::Headers* as;
        const char* seed;
        const char* countA;   // after this download
        const char* countB;
    };
    const Case cases[] = {
        {"the key on seed A", &first, "key-a.torrent", "1", "0"},
        {"the same key on seed B", &first, "key-b.torrent", "1", "1"},
        {"the key on seed A again", &first, "key-a.torrent", "1", "1"},
        {"the key on seed B again", &first, "key-b.torrent", "1", "1"},
        {"the key from another user on seed A", &second, "key-a.torrent", "2", "1"},
        {"that user's key on seed A again", &second, "key-a.torrent", "2", "1"},
    };
    for (const Case& c : cases) {
        const std::string id = idOf(c.seed);
        const auto result = served([&] { return keyedDownload(*raw, *c.as, id, key); });
        EXPECT_EQ(statusOf(result), 200) << c.what;
        EXPECT_EQ(countOf("key-a.torrent"), c.countA) << c.what;
        EXPECT_EQ(countOf("key-b.torrent"), c.countB) << c.what;
    }
}

} // namespace
