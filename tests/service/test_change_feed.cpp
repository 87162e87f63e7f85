// The change feed and the listing kept between runs, against the real database, store and
// service: what a client shows after fetching only the changes equals, byte for byte and in
// order, what a full listing shows, whoever made the changes.
#include "core/catalogue_access.h"
#include "core/client_session.h"
#include "core/listing_cache.h"
#include "core/seed_batch_reader.h"
#include "core/service_client.h"
#include "tests/support/service_environment.h"
#include "tests/support/test_environment.h"
#include "tests/support/torrent_maker.h"

#include "catalogue.pb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

class ChangeFeed : public ::testing::Test {
protected:
    void SetUp() override
    {
        admin.clearTables();
        admin.run("DELETE FROM dunmerecat.seed_change");
        // The server takes seeds only under the name of an existing account.
        admin.run("INSERT INTO dunmerecat.sql_admin (username, pwd, jf) VALUES ('direct', 'x', '10')");
        for (const auto& entry : std::filesystem::directory_iterator(ftpSeedFolder()))
            std::filesystem::remove(entry.path());
    }

    // A client that keeps its listing in this test's folder.
    ServiceSettings keeping() const
    {
        ServiceSettings settings = serviceSettings();
        settings.cacheFolder = (cache / "farrowlind").string();
        return settings;
    }

    // What a client with nothing kept lists now.
    SeedRows fullListing() const
    {
        ScratchFolder empty;
        ServiceSettings settings = serviceSettings();
        settings.cacheFolder = empty.path().string();
        ServiceClient client(settings);
        SeedRows rows = client.listSeeds();
        EXPECT_FALSE(client.lastListingWasChanges());
        EXPECT_EQ(client.lastProblem(), LinkProblem::None);
        return rows;
    }

    void addRows(int count)
    {
        for (int i = 0; i < count; ++i)
            admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, `donlowd`, `text`) "
                      "VALUES (0xD0A1C3F7, 'r" + std::to_string(i) + ".torrent', 0xD6D6D7D3, '1KB', '0', 'd')");
    }

    // A fresh start of a client that kept its listing: the rows it shows.
    SeedRows warmStart(bool expectChanges = true)
    {
        ServiceClient client(keeping());
        SeedRows rows = client.open().seeds;
        EXPECT_EQ(client.lastListingWasChanges(), expectChanges);
        EXPECT_EQ(client.lastProblem(), LinkProblem::None);
        return rows;
    }

    AdminDb admin;
    ScratchFolder cache;
};

} // namespace

TEST_F(ChangeFeed, TriggersLogEveryKindOfChangeWhoeverMakesIt)
{
    // The desktop program's direct mode, with the shared client account.
    ClientSession direct(databaseSettings());
    ASSERT_TRUE(direct.open().databaseConnected);
    SeedCatalogue catalogue(direct.db);
    ASSERT_TRUE(catalogue.publishSeed("direct", "d.torrent", "t", 1, "d"));
    ASSERT_TRUE(catalogue.countDownload("1"));
    // An administrator's own statements.
    admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `donlowd`) VALUES ('a', 'a.torrent', '0')");
    admin.run("UPDATE dunmerecat.sql_new SET `title` = 'x' WHERE `ID` = 2");
    admin.run("UPDATE dunmerecat.sql_new SET `ID` = 9 WHERE `ID` = 2");
    admin.run("DELETE FROM dunmerecat.sql_new WHERE `ID` = 1");
    const auto log = admin.rows("SELECT `ID`, `kind` FROM dunmerecat.seed_change ORDER BY `sequence`");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"1", "insert"}, {"1", "update"}, {"2", "insert"}, {"2", "update"},
        {"2", "delete"}, {"9", "insert"}, {"1", "delete"}};
    ASSERT_EQ(log.size(), expected.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(*log[i][0], expected[i].first) << i;
        EXPECT_EQ(*log[i][1], expected[i].second) << i;
    }
    // Numbers follow one another without a gap, up to the feed's head.
    const std::string head = admin.value("SELECT `sequence` FROM dunmerecat.seed_feed");
    EXPECT_EQ(admin.value("SELECT MAX(`sequence`) - MIN(`sequence`) + 1 FROM dunmerecat.seed_change"), "7");
    EXPECT_EQ(admin.value("SELECT MAX(`sequence`) FROM dunmerecat.seed_change"), head);
}

TEST_F(ChangeFeed, AStartWithNothingChangedMovesAlmostNothingAndShowsTheSameList)
{
    addRows(300);
    ServiceClient first(keeping());
    const SeedRows listed = first.open().seeds;
    ASSERT_EQ(listed.size(), 300u) << "status " << first.lastStatus();
    EXPECT_FALSE(first.lastListingWasChanges());
    const std::uint64_t fullBytes = first.lastListingWireBytes();

    ServiceClient second(keeping());
    const SeedRows again = second.open().seeds;
    EXPECT_TRUE(second.lastListingWasChanges());
    // The reply's head and a few bytes of body, whatever the catalogue's size (these rows
    // compress well, so the full listing is small too).
    EXPECT_LT(second.lastListingWireBytes(), 1024u);
    EXPECT_LT(second.lastListingWireBytes() * 2, fullBytes);
    expectSameRows(again, listed);
}

TEST_F(ChangeFeed, RandomChangesFromBothModesAndAnAdministratorGiveAFullListingsBytes)
{
    addRows(400);
    expectSameRows(warmStart(false), fullListing());

    ServiceClient publisher(keeping());
    ASSERT_TRUE(publisher.registerAccount("feeduser", "secret-1", "12345", "1380000000"));
    ASSERT_EQ(publisher.logIn("feeduser", "secret-1"), LoginResult::LoggedIn);
    std::mt19937 random(22);
    for (int round = 0; round < 4; ++round) {
        const auto seed = static_cast<unsigned>(random());
        std::atomic<int> published{0};
        // All at once: direct-mode inserts and counts, the service's publishes and counted
        // downloads, an administrator's deletes and edits.
        std::vector<std::thread> writers;
        writers.emplace_back([seed] {
            std::mt19937 r(seed);
            ClientSession direct(databaseSettings());
            direct.open();
            SeedCatalogue catalogue(direct.db);
            for (int i = 0; i < 40; ++i) {
                if (r() % 2)
                    catalogue.publishSeed("direct", "d" + std::to_string(r()) + ".torrent", "\xB1\xEA", 2, "d");
                else
                    catalogue.countDownload(std::to_string(1 + r() % 500));
            }
        });
        writers.emplace_back([seed, round, &published, settings = keeping()] {
            std::mt19937 r(seed + 1);
            ServiceClient client(settings);
            client.logIn("feeduser", "secret-1");
            ScratchFolder files;
            for (int i = 0; i < 10; ++i) {
                const std::string name = "p" + std::to_string(round) + "-" + std::to_string(i) + ".torrent";
                const std::string path = (files / name).string();
                // The service takes only seeds, each once.
                std::ofstream(path, std::ios::binary) << torrentOfSize(400, static_cast<unsigned char>(round * 10 + i));
                const SeedDraft draft{name, "svc", "desc", 1};
                if (client.uploadSeed(LocalSeedFile(path), draft, {}) == TransferOutcome::Done
                    && client.publishSeed(draft))
                    ++published;
            }
        });
        writers.emplace_back([seed] {
            std::mt19937 r(seed + 2);
            AdminDb own;
            for (int i = 0; i < 30; ++i) {
                const std::string id = std::to_string(1 + r() % 520);
                if (r() % 2)
                    own.run("DELETE FROM dunmerecat.sql_new WHERE `ID` = " + id);
                else
                    own.run("UPDATE dunmerecat.sql_new SET `donlowd` = '" + std::to_string(r() % 1000)
                            + "', `title` = 0xB1EA" + std::to_string(10 + r() % 80) + " WHERE `ID` = " + id);
            }
        });
        for (auto& writer : writers)
            writer.join();
        EXPECT_EQ(published.load(), 10) << "round " << round;
        SCOPED_TRACE("round " + std::to_string(round));
        const SeedRows warm = warmStart();
        expectSameRows(warm, fullListing());
    }
}

TEST_F(ChangeFeed, AClientTooFarBehindOrOnAnotherFeedGetsTheFullListing)
{
    addRows(20);
    ASSERT_EQ(warmStart(false).size(), 20u);
    addRows(3);
    // The log no longer holds the oldest changes after the kept listing.
    admin.run("DELETE FROM dunmerecat.seed_change ORDER BY `sequence` LIMIT 21");
    expectSameRows(warmStart(false), fullListing());
    EXPECT_EQ(warmStart(true).size(), 23u);

    // A feed started afresh (as after a truncation): whatever is kept is of no use.
    admin.run("UPDATE dunmerecat.seed_feed SET `epoch` = UUID()");
    admin.run("DELETE FROM dunmerecat.sql_new WHERE `ID` = 5");
    expectSameRows(warmStart(false), fullListing());
}

TEST_F(ChangeFeed, TheServiceTrimsChangesOlderThanItsSettingSays)
{
    addRows(5);
    OwnService own({});
    ServiceSettings settings = keeping();
    settings.url = "https://127.0.0.1:" + std::to_string(own.port());
    ServiceClient first(settings);
    ASSERT_EQ(first.listSeeds().size(), 5u);
    addRows(2);
    admin.run("UPDATE dunmerecat.seed_change SET `changed` = NOW() - INTERVAL 200 HOUR");
    // The service's first look at the feed trims what is older than a week: this client is
    // then too far behind.
    ServiceClient second(settings);
    EXPECT_EQ(second.listSeeds().size(), 7u);
    EXPECT_FALSE(second.lastListingWasChanges());
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.seed_change"), "0");
}

TEST_F(ChangeFeed, AKeptListingOfAnotherAddressOrDamagedIsDroppedForAFullListing)
{
    addRows(10);
    ASSERT_EQ(warmStart(false).size(), 10u);
    const ListingCache kept(keeping().cacheFolder, keeping().url);
    ASSERT_TRUE(std::filesystem::exists(kept.path()));
    std::string bytes = readFileBytes(kept.path());
    bytes[bytes.size() / 2] ^= 0x01;
    std::ofstream(kept.path(), std::ios::binary | std::ios::trunc) << bytes;
    expectSameRows(warmStart(false), fullListing());
    // A kept listing of another address under this address's name.
    const ListingCache other(keeping().cacheFolder, "https://elsewhere.example");
    ASSERT_TRUE(other.save(SeedRows(), 1, "feed"));
    std::filesystem::rename(other.path(), kept.path());
    expectSameRows(warmStart(false), fullListing());
    EXPECT_TRUE(warmStart(true).size() == 10u);
}

TEST_F(ChangeFeed, TheFullListingIsValidatedByTheFeedsNumber)
{
    addRows(3);
    auto raw = rawServiceClient();
    const auto first = raw->Get("/v1/seeds");
    ASSERT_EQ(statusOf(first), 200);
    const std::string tag = first->get_header_value("ETag");
    const std::string head = admin.value("SELECT `sequence` FROM dunmerecat.seed_feed");
    const std::string epoch = admin.value("SELECT `epoch` FROM dunmerecat.seed_feed");
    EXPECT_EQ(tag, "\"feed-" + epoch + "-" + head + "\"");
    EXPECT_EQ(first->get_header_value("Cache-Control"), "public, max-age=10");
    for (const std::string& sent : {tag, "W/" + tag, "\"other\", " + tag, std::string("*")})
        EXPECT_EQ(statusOf(raw->Get("/v1/seeds", {{"If-None-Match", sent}})), 304) << sent;
    // The listing's first batch says where it stands.
    SeedBatchReader reader;
    ASSERT_TRUE(reader.feed(first->body));
    ASSERT_TRUE(reader.finish());
    EXPECT_EQ(std::to_string(reader.sequence()), head);
    EXPECT_EQ(reader.feed(), epoch);

    admin.run("UPDATE dunmerecat.sql_new SET `donlowd` = '7' WHERE `ID` = 2");
    EXPECT_EQ(statusOf(raw->Get("/v1/seeds", {{"If-None-Match", tag}})), 200);
}

TEST_F(ChangeFeed, TheChangeRouteRefusesWhatItCannotAnswer)
{
    addRows(2);
    auto raw = rawServiceClient();
    const std::string head = admin.value("SELECT `sequence` FROM dunmerecat.seed_feed");
    const std::string epoch = admin.value("SELECT `epoch` FROM dunmerecat.seed_feed");
    const struct {
        std::string query;
        int status;
    } cases[] = {
        {"since=" + head + "&feed=" + epoch, 200},
        {"since=" + std::to_string(std::stoull(head) - 2) + "&feed=" + epoch, 200},
        {"since=0&feed=" + epoch, 410},   // the log was emptied before these rows came
        {"since=" + std::to_string(std::stoull(head) + 1) + "&feed=" + epoch, 410},   // ahead of the feed
        {"since=" + head + "&feed=other", 410},
        {"since=&feed=" + epoch, 400},
        {"since=-1&feed=" + epoch, 400},
        {"since=123456789012345678901&feed=" + epoch, 400},
        {"since=1&feed=", 400},
        {"since=1&feed=" + std::string(65, 'a'), 400},
        {"since=1&feed=%27%3B", 400},
        {"feed=" + epoch, 400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statusOf(raw->Get("/v1/seed-changes?" + c.query)), c.status) << c.query;
    const auto all = raw->Get("/v1/seed-changes?since=" + std::to_string(std::stoull(head) - 2) + "&feed=" + epoch);
    wire::SeedChanges changes;
    ASSERT_TRUE(changes.ParseFromString(all->body));
    EXPECT_EQ(std::to_string(changes.sequence()), head);
    ASSERT_EQ(changes.rows_size(), 2);
    EXPECT_EQ(changes.rows(0).id(), "1");
    EXPECT_EQ(changes.rows(1).id(), "2");
}
