// Publishing through the service step by step: what the catalogue takes is checked before
// anything is kept, and a publish that cannot finish leaves no seed taken without a row, unless
// its retry can finish it. Against the real servers of scripts/local_servers.sh.
#include "core/client_session.h"
#include "core/hex_text.h"
#include "core/seed_catalogue.h"
#include "tests/support/service_environment.h"
#include "tests/support/test_environment.h"
#include "tests/support/torrent_maker.h"

#include "catalogue.pb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

const std::string password = "secret-1";

// A real seed of 1500 bytes; another salt makes another seed.
std::string seedContent(unsigned char salt = 0)
{
    return torrentOfSize(1500, salt);
}

struct Draft {
    std::string fileName = "seed.torrent";
    std::string title = "t";
    std::string description = "d";
    std::string content = seedContent();
    std::string requestId;
};

std::string publishBody(const Draft& draft)
{
    wire::PublishRequest request;
    request.set_file_name(draft.fileName);
    request.set_title(draft.title);
    request.set_description(draft.description);
    request.set_content(draft.content);
    request.set_request_id(draft.requestId);
    return request.SerializeAsString();
}

// A trigger of the test's own beside the catalogue's, to make one step fail on purpose; dropped
// when it goes, whatever the test did.
class TestTrigger {
public:
    TestTrigger(AdminDb& admin, std::string name, const std::string& body)
        : admin_(admin)
        , name_(std::move(name))
    {
        admin_.run("CREATE TRIGGER dunmerecat." + name_ + " " + body);
    }
    ~TestTrigger() { admin_.run("DROP TRIGGER IF EXISTS dunmerecat." + name_); }
    TestTrigger(const TestTrigger&) = delete;
    TestTrigger& operator=(const TestTrigger&) = delete;

private:
    AdminDb& admin_;
    std::string name_;
};

class PublishWorkflow : public ::testing::Test {
protected:
    void SetUp() override
    {
        admin.clearTables();
        for (const char* table : {"service_session", "service_download"})
            admin.run(std::string("DELETE FROM dunmerecat.") + table);
        forgetPublishes();
    }

    httplib::Headers loggedIn(const std::string& account)
    {
        const std::string bearer = registeredBearer(*raw, account, password);
        EXPECT_FALSE(bearer.empty()) << account;
        return {{"Authorization", bearer}};
    }

    httplib::Result publish(const httplib::Headers& as, const Draft& draft)
    {
        const std::string body = publishBody(draft);
        return servedWhenFree([&] { return raw->Post("/v1/seeds", as, body, "application/x-protobuf"); });
    }

    // Every publish gone, rows, records and files, while the accounts and sessions stay.
    void forgetPublishes()
    {
        for (const char* table : {"sql_new", "service_publish", "service_seed_facts"})
            admin.run(std::string("DELETE FROM dunmerecat.") + table);
        for (const auto& entry : std::filesystem::directory_iterator(ftpSeedFolder()))
            std::filesystem::remove(entry.path());
    }

    std::string count(const std::string& table)
    {
        return admin.value("SELECT COUNT(*) FROM dunmerecat." + table);
    }

    // Nothing of a publish is held: no claim, no facts, no row.
    void expectNothingHeld(const std::string& what)
    {
        EXPECT_EQ(count("service_publish"), "0") << what;
        EXPECT_EQ(count("service_seed_facts"), "0") << what;
        EXPECT_EQ(count("sql_new"), "0") << what;
    }

    AdminDb admin;
    std::unique_ptr<httplib::Client> raw = rawServiceClient();
};

// The catalogue's limits are the database rules' limits: a text at the limit goes in as the
// program writes it, a byte more is refused, as the client account sees it.
TEST_F(PublishWorkflow, TheDatabaseRulesTakeWhatTheCatalogueTakesAndNoMore)
{
    admin.run("INSERT INTO dunmerecat.sql_admin (username, pwd, jf) VALUES ('owner', 'x', '10')");
    ClientSession session{databaseSettings()};
    ASSERT_TRUE(session.open().databaseConnected);
    SeedCatalogue catalogue(session.db);
    struct Case {
        const char* what;
        std::string title;
        std::string description;
        bool taken;
    };
    const Case cases[] = {
        {"the longest title", std::string(SeedCatalogue::maxTitleBytes, 't'), "d", true},
        {"a title a byte longer", std::string(SeedCatalogue::maxTitleBytes + 1, 't'), "d", false},
        {"the longest description", "t", std::string(SeedCatalogue::maxDescriptionBytes, 'd'), true},
        {"a description a byte longer", "t", std::string(SeedCatalogue::maxDescriptionBytes + 1, 'd'), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SeedCatalogue::textsFit(c.title, c.description), c.taken) << c.what;
        EXPECT_EQ(catalogue.publishSeed("owner", "a.torrent", c.title, 1, c.description), c.taken) << c.what;
    }
    EXPECT_EQ(count("sql_new"), "2");
}

// A text the catalogue cannot keep is refused before anything is kept, so the seed can still be
// published with texts that fit.
TEST_F(PublishWorkflow, TextsPastTheCatalogueLimitsAreRefusedBeforeAnythingIsKept)
{
    const auto as = loggedIn("writer");
    struct Case {
        const char* what;
        Draft draft;
        int status;
        const char* code;
    };
    Draft longDescription;
    longDescription.description.assign(SeedCatalogue::maxDescriptionBytes + 1, 'd');
    longDescription.requestId.assign(16, '\x21');
    Draft longTitle;
    longTitle.title.assign(SeedCatalogue::maxTitleBytes + 1, 't');
    const Case refused[] = {
        {"a description a byte too long", longDescription, 422, "text_too_long"},
        {"a title a byte too long", longTitle, 422, "text_too_long"},
    };
    for (const Case& c : refused) {
        const auto result = publish(as, c.draft);
        EXPECT_EQ(statusOf(result), c.status) << c.what;
        EXPECT_EQ(problemCode(result), c.code) << c.what;
        expectNothingHeld(c.what);
        EXPECT_FALSE(std::filesystem::exists(ftpSeedFolder() + "seed.torrent")) << c.what;
    }
    Draft longest;
    longest.title.assign(SeedCatalogue::maxTitleBytes, 't');
    longest.description.assign(SeedCatalogue::maxDescriptionBytes, 'd');
    ASSERT_EQ(statusOf(publish(as, longest)), 201);
    EXPECT_EQ(admin.value("SELECT `text` FROM dunmerecat.sql_new"), longest.description);
    EXPECT_EQ(admin.value("SELECT LENGTH(`title`) FROM dunmerecat.sql_new"), std::to_string(SeedCatalogue::maxTitleBytes));
}

// The row is refused for good (the account went while its session was open): what the publish
// kept is taken back, so the seed is not left "already published" with nothing listed, and its
// stored file is taken up by the next publish of the same bytes under that name.
TEST_F(PublishWorkflow, ARefusedRowTakesBackTheFactsAndTheClaim)
{
    const auto leaving = loggedIn("leaving");
    const auto staying = loggedIn("staying");
    admin.run("DELETE FROM dunmerecat.sql_admin WHERE username = 'leaving'");
    struct Case {
        const char* what;
        std::string requestId;
    };
    const Case cases[] = {{"named by a request id", std::string(16, '\x31')}, {"without an id", ""}};
    for (const Case& c : cases) {
        Draft draft;
        draft.requestId = c.requestId;
        const auto result = publish(leaving, draft);
        EXPECT_EQ(statusOf(result), 500) << c.what;
        EXPECT_EQ(problemCode(result), "publish_failed") << c.what;
        expectNothingHeld(c.what);
    }
    Draft sameSeed;
    sameSeed.requestId.assign(16, '\x32');
    ASSERT_EQ(statusOf(publish(staying, sameSeed)), 201);
    EXPECT_EQ(admin.value("SELECT `username` FROM dunmerecat.sql_new WHERE file_lj = 'seed.torrent'"), "staying");
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + "seed.torrent"), sameSeed.content);
}

// The row fails for a passing reason: a publish named by its id keeps what it did, and its retry
// finishes it; one without an id takes everything back.
TEST_F(PublishWorkflow, ARowThatFailsForAMomentIsFinishedByTheRetry)
{
    const auto as = loggedIn("patient");
    Draft named;
    named.requestId.assign(16, '\x41');
    {
        const TestTrigger busy(admin, "test_rows_wait",
                               "BEFORE INSERT ON dunmerecat.sql_new FOR EACH ROW "
                               "SIGNAL SQLSTATE 'HY000' SET MYSQL_ERRNO = 1205, MESSAGE_TEXT = 'lock wait'");
        Draft unnamed;
        unnamed.fileName = "unnamed.torrent";
        unnamed.content = seedContent(1);
        const auto withoutId = publish(as, unnamed);
        EXPECT_EQ(statusOf(withoutId), 503);
        EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.service_seed_facts WHERE file_lj = 'unnamed.torrent'"),
                  "0");
        const auto first = publish(as, named);
        EXPECT_EQ(statusOf(first), 503);
        EXPECT_EQ(problemCode(first), "unavailable");
        EXPECT_EQ(count("service_publish"), "1");
    }
    ASSERT_EQ(statusOf(publish(as, named)), 201);
    EXPECT_EQ(count("sql_new"), "1");
    EXPECT_EQ(admin.value("SELECT `username` FROM dunmerecat.sql_new"), "patient");
}

// The claim cannot be recorded: nothing is stored, and the retry under the same id publishes.
TEST_F(PublishWorkflow, AClaimThatCannotBeRecordedStoresNothing)
{
    const auto as = loggedIn("claimer");
    Draft draft;
    draft.requestId.assign(16, '\x51');
    {
        const TestTrigger refusing(admin, "test_claims_refused",
                                   "BEFORE INSERT ON dunmerecat.service_publish FOR EACH ROW "
                                   "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no claims now'");
        const auto first = publish(as, draft);
        EXPECT_EQ(statusOf(first), 503);
        EXPECT_EQ(problemCode(first), "unavailable");
        expectNothingHeld("the first attempt");
        EXPECT_FALSE(std::filesystem::exists(ftpSeedFolder() + "seed.torrent"));
    }
    const auto retry = publish(as, draft);
    EXPECT_EQ(statusOf(retry), 201) << problemCode(retry);
    EXPECT_EQ(count("sql_new"), "1");
}

// A retry finds its claim and a stored file but no row (its first attempt was cut off after the
// store): the file is the publish's only when it holds the very bytes sent.
TEST_F(PublishWorkflow, ARetryTakesUpAStoredFileOnlyWhenItHoldsTheSentBytes)
{
    const auto as = loggedIn("resumer");
    struct Case {
        const char* what;
        std::string stored;
        int status;
        const char* rows;
    };
    const Case cases[] = {
        {"the same bytes", seedContent(), 201, "1"},
        {"other bytes", seedContent(7), 409, "0"},
    };
    for (const Case& c : cases) {
        forgetPublishes();
        Draft draft;
        draft.requestId.assign(16, '\x61');
        admin.run("INSERT INTO dunmerecat.service_publish (request_id, username, file_name, size_kb) VALUES ("
                  + hexLiteral(draft.requestId) + ", 'resumer', 'seed.torrent', 2)");
        putServerSeed("seed.torrent", c.stored);
        const auto result = publish(as, draft);
        EXPECT_EQ(statusOf(result), c.status) << c.what << ": " << problemCode(result);
        EXPECT_EQ(count("sql_new"), c.rows) << c.what;
        if (c.status != 201) {
            EXPECT_EQ(problemCode(result), "name_taken") << c.what;
            expectNothingHeld(c.what);
        }
        EXPECT_EQ(readFileBytes(ftpSeedFolder() + "seed.torrent"), c.stored) << c.what;
    }
}

// Facts that no row and no claim hold were left by a publish that will never finish (its claim
// expired): they do not keep the seed from being published.
TEST_F(PublishWorkflow, FactsLeftByAnAbandonedPublishDoNotHoldTheSeed)
{
    const auto as = loggedIn("later");
    const InfoHashes hashes = infoHashesOf(seedContent());
    admin.run("INSERT INTO dunmerecat.service_seed_facts (file_lj, info_hash_v1, info_hash_v2, total_size, file_count) "
              "VALUES ('abandoned.torrent', " + (hashes.v1.empty() ? std::string("NULL") : "'" + hashes.v1 + "'") + ", "
              + (hashes.v2.empty() ? std::string("NULL") : "'" + hashes.v2 + "'") + ", 1, 1)");
    const auto result = publish(as, Draft{});
    EXPECT_EQ(statusOf(result), 201) << problemCode(result);
    EXPECT_EQ(admin.value("SELECT file_lj FROM dunmerecat.service_seed_facts"), "seed.torrent");
}

} // namespace
