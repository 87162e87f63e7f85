/*
 * Tests SeedCatalogue against a live database reached through DbGateway. It covers listing into
 * SeedRows, publishing, lookups and download counts, and the static helpers that parse counts and
 * measure seed files. The fixture clears the tables through AdminDb, connects its own gateway and
 * sets the gb2312 character set before each test. AdminDb inserts rows and reads back values and
 * logged statements directly, so the expected side never goes through the catalogue. Without a
 * connection, every call is expected to give an empty result or false.
 */
#include "core/seed_catalogue.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

// Every byte that the escaping handles, and 籠 (BB 5C), whose second byte is a backslash.
const std::string awkwardText = "it's \"quoted\" \\ \r\n\x1a \xbb\x5c \xd6\xd0\xce\xc4";

using ListedRow = std::vector<std::string>;

// Flattens a listing into rows of column strings in listing order, so a whole listing can be
// checked with one EXPECT_EQ.
std::vector<ListedRow> listed(const SeedRows& seeds)
{
    std::vector<ListedRow> rows;
    for (std::size_t row = 0; row < seeds.size(); ++row) {
        ListedRow& fields = rows.emplace_back();
        for (std::size_t c = 0; c < seedColumnCount; ++c)
            fields.emplace_back(seeds.field(row, static_cast<SeedColumn>(c)));
    }
    return rows;
}

class SeedCatalogueTest : public ::testing::Test {
protected:
    // Tables are cleared before connecting, and the character set is set on the same gateway the
    // catalogue uses.
    void SetUp() override
    {
        admin.clearTables();
        const DatabaseSettings s = databaseSettings();
        ASSERT_TRUE(db.connect(s.host, s.user, s.password, s.database, s.port, s.tls));
        db.execute("set names gb2312");
    }

    // values is spliced in as raw SQL, so callers pass quoted literals, NULL or hexLiteral output
    // for the six columns in the order named.
    void insertRow(const std::string& values)
    {
        admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, "
                  "`donlowd`, `text`) VALUES (" + values + ")");
    }

    AdminDb admin;
    DbGateway db;
    SeedCatalogue catalogue{db};
};

} // namespace

// After clearing, IDs start at 1, and a NULL title or count is listed as an empty string. The
// UPDATE fixes the time so the expected text can be exact.
TEST_F(SeedCatalogueTest, ListsEveryRowInTheDatabaseOrder)
{
    EXPECT_TRUE(catalogue.listSeeds().empty());
    insertRow("'ann', 'a.torrent', 'First', '1KB', '3', 'd'");
    insertRow("'bob', 'b.torrent', NULL, '2KB', NULL, 'd'");
    admin.run("UPDATE dunmerecat.sql_new SET `time` = '2014-10-29 15:03:07'");

    EXPECT_EQ(listed(catalogue.listSeeds()),
              (std::vector<ListedRow>{{"1", "ann", "First", "1KB", "2014-10-29 15:03:07", "3"},
                                      {"2", "bob", "", "2KB", "2014-10-29 15:03:07", ""}}));
}

TEST_F(SeedCatalogueTest, ListedRowsKeepTheirBytesAndCutOnlyLongFieldsForDisplay)
{
    const std::string gbkOnly = "\x81\x5c\xbb\x5c";             // 乗 and 籠: a backslash as second byte
    const std::string withNul("x\0y", 3);
    const std::string longTitle = "a" + std::string(6000, '\xd6');   // 4 KiB falls mid-character
    insertRow(hexLiteral(gbkOnly) + ", 'f', " + hexLiteral(gbkOnly) + ", '', NULL, 'd'");
    // A NULL username lists as empty. A value containing a zero byte lists only the bytes before
    // it, so both the title and the size come out as "x".
    insertRow("NULL, 'f', " + hexLiteral(withNul) + ", " + hexLiteral(withNul) + ", '', NULL");
    insertRow("'bob', 'f', " + hexLiteral(longTitle) + ", '1KB', '0', 'd'");
    admin.run("UPDATE dunmerecat.sql_new SET `time` = '2020-01-02 03:04:05'");

    const std::string time = "2020-01-02 03:04:05";
    // The listed title keeps 4095 of the 6001 bytes, "a" followed by 4094 bytes of 0xd6. The
    // stored value keeps its full length, as the check after the listing shows.
    const std::string shownTitle = longTitle.substr(0, 4095);
    EXPECT_EQ(listed(catalogue.listSeeds()),
              (std::vector<ListedRow>{{"1", gbkOnly, gbkOnly, "", time, ""},
                                      {"2", "", "x", "x", time, ""},
                                      {"3", "bob", shownTitle, "1KB", time, "0"}}));
    EXPECT_EQ(admin.value("SELECT length(title) FROM dunmerecat.sql_new WHERE ID = 3"), "6001");
}

// The server dies while the rows are still arriving: nothing of the cut-off listing is shown,
// and the next listing, on a fresh connection, is whole again.
TEST_F(SeedCatalogueTest, ListingBrokenOffPartWayIsEmptyAndTheNextOneIsWhole)
{
    // 400000 rows, made from the seq_1_to_ table with one row per number, keep the listing
    // streaming long enough for the server to be killed part way through.
    constexpr int rowCount = 400000;
    admin.run("INSERT INTO dunmerecat.sql_new (`username`, `title`, `text`) SELECT 'u', "
              "CONCAT('title ', seq), 'd' FROM seq_1_to_" + std::to_string(rowCount));
    std::thread killer = killDatabaseServerDuringListing();
    const SeedRows brokenOff = catalogue.listSeeds();
    killer.join();
    EXPECT_TRUE(brokenOff.empty()) << brokenOff.size() << " rows";

    // The same catalogue object lists again and must return every row. The last title shows that
    // the listing runs in order right to its end.
    const SeedRows whole = catalogue.listSeeds();
    ASSERT_EQ(whole.size(), static_cast<std::size_t>(rowCount));
    EXPECT_EQ(whole.field(rowCount - 1, SeedColumn::Title), "title " + std::to_string(rowCount));
}

TEST_F(SeedCatalogueTest, AwkwardTextsAreStoredAndListedByteForByte)
{
    // The size 15 is stored as "15KB", and a new seed starts with a count of "0".
    ASSERT_TRUE(catalogue.publishSeed(awkwardText, awkwardText, awkwardText, 15, awkwardText));
    const auto row = admin.rows("SELECT username, file_lj, title, dx, donlowd, text FROM dunmerecat.sql_new");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], (Row{awkwardText, awkwardText, awkwardText, "15KB", "0", awkwardText}));

    const SeedRows seeds = catalogue.listSeeds();
    ASSERT_EQ(seeds.size(), 1u);
    EXPECT_EQ(seeds.field(0, SeedColumn::Username), awkwardText);
    EXPECT_EQ(seeds.field(0, SeedColumn::Title), awkwardText);

    const SeedLookup lookup = catalogue.findSeed("1");
    EXPECT_TRUE(lookup.found);
    EXPECT_EQ(lookup.fileName, awkwardText);
    EXPECT_EQ(lookup.downloadCount, "0");
}

// The database holds all five bytes, as the hex shows, but the listing stops at the zero byte and
// gives "ab".
TEST_F(SeedCatalogueTest, ValuesAreReadUpToTheirFirstZeroByte)
{
    const std::string withNul("ab\0cd", 5);
    ASSERT_TRUE(catalogue.publishSeed("u", "f", withNul, 1, withNul));
    EXPECT_EQ(admin.value("SELECT hex(title) FROM dunmerecat.sql_new"), "6162006364");
    EXPECT_EQ(catalogue.listSeeds().field(0, SeedColumn::Title), "ab");
}

// The exact text shows the backticked table name, a NULL ID, CURRENT_TIMESTAMP, the size with its
// KB suffix, and the quote in the file name escaped with a backslash.
TEST_F(SeedCatalogueTest, PublishWritesTheExactStatement)
{
    admin.startStatementLog();
    ASSERT_TRUE(catalogue.publishSeed("ann", "a'.torrent", "T", 15, "D"));
    const auto statements = admin.loggedStatements();
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_EQ(statements[0],
              "INSERT INTO `dunmerecat`.`sql_new` (`ID`, `username`, `file_lj`, `time`, `title`, "
              "`dx`, `donlowd`, `text`) VALUES (NULL, 'ann', 'a\\'.torrent', CURRENT_TIMESTAMP, "
              "'T', '15KB', '0', 'D')");
}

TEST_F(SeedCatalogueTest, FindSeed)
{
    insertRow("'ann', 'a.torrent', 'A', '1KB', '41', ''");
    insertRow("'ann', 'b.torrent', 'B', '1KB', NULL, ''");

    const SeedLookup first = catalogue.findSeed("1");
    EXPECT_TRUE(first.found);
    EXPECT_EQ(first.fileName, "a.torrent");
    EXPECT_EQ(first.downloadCount, "41");

    const SeedLookup nullCount = catalogue.findSeed("2");
    EXPECT_TRUE(nullCount.found);
    EXPECT_EQ(nullCount.downloadCount, "");

    // An empty ID, an unknown ID and an ID built to widen the query each give found false with
    // empty fields.
    for (const char* id : {"", "99", "0' OR '1'='1"}) {
        const SeedLookup missing = catalogue.findSeed(id);
        EXPECT_FALSE(missing.found) << id;
        EXPECT_EQ(missing.fileName, "") << id;
        EXPECT_EQ(missing.downloadCount, "") << id;
    }
}

// bumpDownloadCount writes the count it is handed plus one, here 41 to 42, as a quoted value for
// that ID alone. The injection-shaped ID leaves both rows unchanged.
TEST_F(SeedCatalogueTest, BumpWritesTheLookedUpCountPlusOne)
{
    insertRow("'ann', 'a.torrent', 'A', '1KB', '41', ''");
    insertRow("'bob', 'b.torrent', 'B', '1KB', '7', ''");
    admin.startStatementLog();
    ASSERT_TRUE(catalogue.bumpDownloadCount("1", "41"));
    EXPECT_EQ(admin.loggedStatements(),
              std::vector<std::string>{"UPDATE  `dunmerecat`.`sql_new` SET  `donlowd` =  '42' "
                                       "WHERE  `sql_new`.`ID` ='1'"});
    EXPECT_EQ(admin.value("SELECT donlowd FROM dunmerecat.sql_new WHERE ID = 1"), "42");
    EXPECT_EQ(admin.value("SELECT donlowd FROM dunmerecat.sql_new WHERE ID = 2"), "7");

    // An id that tries to widen the WHERE clause stays one value: it matches no row.
    catalogue.bumpDownloadCount("0' OR '1'='1", "0");
    EXPECT_EQ(admin.value("SELECT group_concat(donlowd ORDER BY ID) FROM dunmerecat.sql_new"), "42,7");
}

// Parsing skips leading blanks, accepts a sign, stops at the first character that is not a digit
// and clamps to the 32-bit range. For example, "12abc" gives 12 and "99999999999" gives
// 2147483647. The GBK full-width digits, signs and blank are read like their ASCII forms.
TEST(DownloadCount, ParsesLikeAThirtyTwoBitConversion)
{
    const struct {
        std::string text;
        std::int64_t value;
    } cases[] = {
        {"", 0},
        {"41", 41},
        {"-3", -3},
        {"12abc", 12},
        {"abc", 0},
        {"  \t+7", 7},
        {"2147483647", 2147483647},
        {"99999999999", 2147483647},
        {"-2147483648", -2147483648LL},
        {"-99999999999", -2147483648LL},
        {"\xa3\xb4\xa3\xb1", 41},                  // full-width digits
        {"\xa1\xa1\xa3\xad\xa3\xb3", -3},          // full-width blank and minus
        {"\xa3\xab" "5", 5},                       // full-width plus
        {"\xd6\xd0" "5", 0},                       // a Chinese character stops the reading
        {"5\xa3", 5},                              // a lone lead byte at the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(SeedCatalogue::parseDownloadCount(c.text), c.value) << c.text;
}

// The increment is done wider than 32 bits, so 2147483647 becomes 2147483648. An empty count reads
// as 0 and is written as 1.
TEST_F(SeedCatalogueTest, BumpHasNoThirtyTwoBitWrapAround)
{
    insertRow("'ann', 'a.torrent', 'A', '1KB', '2147483647', ''");
    ASSERT_TRUE(catalogue.bumpDownloadCount("1", "2147483647"));
    EXPECT_EQ(admin.value("SELECT donlowd FROM dunmerecat.sql_new"), "2147483648");
    ASSERT_TRUE(catalogue.bumpDownloadCount("1", "-3"));
    EXPECT_EQ(admin.value("SELECT donlowd FROM dunmerecat.sql_new"), "-2");
    ASSERT_TRUE(catalogue.bumpDownloadCount("1", ""));
    EXPECT_EQ(admin.value("SELECT donlowd FROM dunmerecat.sql_new"), "1");
}

// Sizes round up to whole KiB, so 1025 bytes gives 2 and 0 bytes gives 0.
TEST(SeedSize, WholeKilobytesRoundedUp)
{
    const ScratchFolder folder;
    const struct {
        std::uintmax_t bytes;
        std::int32_t kb;
    } cases[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {1048576, 1024}, {1048577, 1025}};
    for (const auto& c : cases) {
        const auto path = folder / "seed.torrent";
        { std::ofstream(path, std::ios::trunc); }
        std::filesystem::resize_file(path, c.bytes);
        EXPECT_EQ(SeedCatalogue::seedSizeKb(path.string()), c.kb) << c.bytes;
    }
    // A sparse file larger than 4 GiB must not pass as a small one.
    const auto huge = folder / "huge.torrent";
    { std::ofstream(huge, std::ios::trunc); }
    // If the size were cut to 32 bits, 4 GiB + 1024 bytes would read as 1 KB, so the result must
    // exceed maxSeedSizeKb instead.
    std::filesystem::resize_file(huge, (std::uintmax_t{1} << 32) + 1024);
    EXPECT_GT(SeedCatalogue::seedSizeKb(huge.string()), SeedCatalogue::maxSeedSizeKb);
    // A missing file or an empty path gives -1.
    EXPECT_EQ(SeedCatalogue::seedSizeKb((folder / "missing").string()), -1);
    EXPECT_EQ(SeedCatalogue::seedSizeKb(""), -1);
}

// A gateway that never connected makes every call fail, with empty results.
TEST(SeedCatalogueNoConnection, FailsSilently)
{
    DbGateway db;
    SeedCatalogue catalogue(db);
    EXPECT_TRUE(catalogue.listSeeds().empty());
    EXPECT_FALSE(catalogue.findSeed("1").found);
    EXPECT_FALSE(catalogue.bumpDownloadCount("1", "1"));
    EXPECT_FALSE(catalogue.publishSeed("u", "f", "t", 1, "d"));
}

// countDownload reads the stored count, parses it as parseDownloadCount does and writes it plus
// one. '2147483648' parses to the limit 2147483647, and adding one gives back the same text. A
// missing ID returns false.
TEST_F(SeedCatalogueTest, CountDownloadRaisesTheCountItReadsAsTheDesignParsesIt)
{
    struct Case {
        const char* stored;   // SQL for the stored count
        const char* counted;
    };
    const Case cases[] = {
        {"'41'", "42"}, {"''", "1"}, {"NULL", "1"}, {"'-3'", "-2"}, {"'12abc'", "13"},
        {"X'A3B7'", "8"},                          // a full-width 7
        {"'2147483648'", "2147483648"},            // read as the 32-bit limit: written as it stands
    };
    for (const Case& c : cases) {
        admin.clearTables();
        insertRow(std::string("'ann', 'a.torrent', 'T', '1KB', ") + c.stored + ", 'd'");
        EXPECT_TRUE(catalogue.countDownload("1")) << c.stored;
        EXPECT_EQ(admin.value("SELECT IFNULL(`donlowd`, 'NULL') FROM dunmerecat.sql_new"), c.counted) << c.stored;
    }
    EXPECT_FALSE(catalogue.countDownload("2"));
}

// Eight clients, each on its own connection, count ten downloads each, so a result below 80 means
// lost counts.
TEST_F(SeedCatalogueTest, ConcurrentCountedDownloadsLoseNoCount)
{
    insertRow("'ann', 'a.torrent', 'T', '1KB', '0', 'd'");
    const DatabaseSettings s = databaseSettings();
    std::vector<std::thread> downloads;
    for (int client = 0; client < 8; ++client)
        downloads.emplace_back([&s] {
            // Each thread builds its own gateway and catalogue instead of sharing the fixture's.
            DbGateway own;
            own.connect(s.host, s.user, s.password, s.database, s.port, s.tls);
            SeedCatalogue ownCatalogue(own);
            for (int i = 0; i < 10; ++i)
                ownCatalogue.countDownload("1");
        });
    for (std::thread& download : downloads)
        download.join();
    EXPECT_EQ(admin.value("SELECT `donlowd` FROM dunmerecat.sql_new"), "80");
}

// A lookup that finds no row leaves errorNumber at 0, while a failing statement sets it. A gateway
// that never connected reports a nonzero error and zero affected rows.
TEST_F(SeedCatalogueTest, AStatementThatFailsIsToldApartFromNoRow)
{
    EXPECT_FALSE(catalogue.findSeed("1").found);
    EXPECT_EQ(db.errorNumber(), 0u);
    EXPECT_FALSE(db.execute("select * from `no_such_table`"));
    EXPECT_NE(db.errorNumber(), 0u);
    DbGateway unconnected;
    EXPECT_NE(unconnected.errorNumber(), 0u);
    EXPECT_EQ(unconnected.affectedRows(), 0u);
}
