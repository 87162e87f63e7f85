// The web's search against the program's find bar: for many random and hand-picked texts over
// rows that hold GBK-only names, '\', '%', '_', full-width letters and the legacy rows' odd
// bytes, the service's JSON route returns exactly the rows the core's filter finds in the
// program's own listing, newest first, page after page.
#include "core/db_gateway.h"
#include "core/hex_text.h"
#include "core/seed_catalogue.h"
#include "core/seed_filter.h"
#include "server/web_text.h"
#include "tests/support/service_environment.h"
#include "tests/support/test_environment.h"

#include "catalogue.pb.h"

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <thread>

using namespace farrowlind;
using namespace farrowlind::service;
using namespace farrowlind::testing;

namespace {

// GBK pieces the rows and texts are made of.
const std::vector<std::string> pieces = {
    "a", "B", "z", "Q", "0", "7", " ", "\\", "%", "_", "'", "-", ".",
    "\xA3\xC1",               // Ａ
    "\xA3\xE2",               // ｂ
    "\xA3\xB0",               // ０
    "\xA1\xA1",               // ideographic space
    "\xD6\xD0", "\xCE\xC4",   // 中文
    "\xB5\xE7", "\xD3\xB0",   // 电影
    "\x95\x4B",               // a GBK-only character, outside GB2312
    "\x81\x5C",               // a GBK character whose second byte is '\'
    "\x81\x40",
};
// Bytes of legacy rows that are no GBK text: a lone lead at the end, 0x80, 0xFF.
const std::vector<std::string> oddPieces = {"\x80", "\xFF", "\xA3"};

const std::vector<std::string> handPicked = {
    "a", "A", "\xA3\xC1", "b", "\xA3\xE2", "0", "\xA3\xB0", "\\", "%", "_", "%_", "\\%", " ", "\xA1\xA1",
    "\xD6\xD0", "\xD6\xD0\xCE\xC4", "\xB5\xE7\xD3\xB0", "\x95\x4B", "\x81\x5C", "\x5C\x81", "\x40", "\x5C", "'",
    "a\xA3\xE2", "\xCE\xC4 ", "zq", "Z\xA3\xF1", "--", "..", "\xA3\xC1\xA3\xC1",
};

class WebSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        AdminDb admin;
        admin.clearTables();
        std::mt19937 random(20261213);
        const auto text = [&](std::size_t most, bool odd) {
            std::string out;
            const std::size_t length = 1 + random() % most;
            for (std::size_t i = 0; i < length; ++i)
                out += pieces[random() % pieces.size()];
            if (odd && random() % 3 == 0)
                out += oddPieces[random() % oddPieces.size()];
            return out;
        };
        for (int row = 0; row < 600; ++row) {
            const std::string statement =
                "INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `time`, `title`, `dx`, `donlowd`, `text`) VALUES ("
                + sqlHexLiteral(text(6, true)) + ", 'x.torrent', CURRENT_TIMESTAMP, " + sqlHexLiteral(text(14, true))
                + ", '1KB', '" + std::to_string(row % 17) + "', '')";
            admin.run(statement);
        }
        expectedRows = 600;
    }

    // Every row the web route gives for the text, page by page.
    std::vector<std::string> webIds(const std::string& utf8, const char* order = "newest")
    {
        auto client = rawServiceClient();
        std::vector<std::string> ids;
        std::string after;
        for (int page = 0; page < 1000; ++page) {
            httplib::Params params{{"q", utf8}, {"limit", "97"}, {"order", order}};
            if (!after.empty())
                params.emplace("after", after);
            const auto reply = client->Get("/web/v1/seeds", params, httplib::Headers{}, httplib::Progress{});
            EXPECT_EQ(statusOf(reply), 200);
            if (statusOf(reply) != 200)
                return ids;
            wire::WebSeedPage parsed;
            EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(reply->body, &parsed).ok());
            for (const auto& row : parsed.rows())
                ids.push_back(row.id());
            after = parsed.next();
            if (after.empty())
                break;
        }
        return ids;
    }

    // What the program's find bar shows for the text, newest first.
    std::vector<std::string> coreIds(const std::string& gbk)
    {
        std::vector<std::uint32_t> hits = SeedFilter(gbk).find(rows);
        std::vector<std::string> ids;
        for (const std::uint32_t row : hits)
            ids.emplace_back(rows.id(row));
        std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) { return std::stoul(a) > std::stoul(b); });
        return ids;
    }

    void SetUp() override
    {
        if (!rows.empty())
            return;
        DbGateway db;
        const DatabaseSettings s = databaseSettings();
        ASSERT_TRUE(db.connect(s.host, s.user, s.password, s.database, s.port, s.tls));
        db.execute("set names gb2312");
        rows = SeedCatalogue(db).listSeeds();
        ASSERT_EQ(rows.size(), expectedRows);
        // The service's memory follows the feed: it holds them all within a second or so.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (webIds("").size() != expectedRows && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    static inline SeedRows rows;
    static inline std::size_t expectedRows = 0;
};

TEST_F(WebSearch, EveryRowPagesOnceNewestFirst)
{
    EXPECT_EQ(webIds(""), coreIds(""));
    // By downloads, each row once, however pages fall among equal counts.
    std::vector<std::string> byCount = webIds("", "downloads");
    std::set<std::string> distinct(byCount.begin(), byCount.end());
    EXPECT_EQ(byCount.size(), expectedRows);
    EXPECT_EQ(distinct.size(), expectedRows);
}

TEST_F(WebSearch, HandPickedAndRandomTextsFindWhatTheFindBarFinds)
{
    std::vector<std::string> texts = handPicked;
    std::mt19937 random(7);
    // Pieces of the rows themselves, odd bytes and all, and texts of the same alphabet.
    for (int i = 0; i < 250; ++i) {
        const std::string_view title = rows.field(random() % rows.size(), SeedColumn::Title);
        const std::size_t from = random() % title.size();
        texts.emplace_back(title.substr(from, 1 + random() % 6));
    }
    for (int i = 0; i < 150; ++i) {
        std::string text;
        for (std::size_t n = 1 + random() % 3; n > 0; --n)
            text += pieces[random() % pieces.size()];
        texts.push_back(text);
    }
    std::size_t compared = 0;
    for (const std::string& text : texts) {
        // The web sends UTF-8: a text that is no GBK character string cannot be typed there.
        const std::string utf8 = utf8Of(text);
        if (gbkOf(utf8) != text)
            continue;
        ++compared;
        EXPECT_EQ(webIds(utf8), coreIds(text)) << "text as hex: " << hexOf(text);
    }
    EXPECT_GT(compared, texts.size() / 2);
}

TEST_F(WebSearch, ATextGbkCannotHoldFindsNothing)
{
    EXPECT_TRUE(webIds("\xF0\x9F\x98\x80").empty());   // an emoji
    EXPECT_TRUE(webIds("\xEF\xBF\xBD").empty());       // what an odd byte shows as
}

TEST(WebText, OddBytesShowAsReplacementsAndNothingIsLost)
{
    const struct {
        std::string gbk;
        std::string utf8;
    } cases[] = {
        {"abc", "abc"},
        {"\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},           // 中文
        {"\xA3\xC1", "\xEF\xBC\xA1"},                                // Ａ
        {"ab\xFF", "ab\xEF\xBF\xBD"},                                // 0xFF: no character
        {"ab\xA3", "ab\xEF\xBF\xBD"},                                // a lead byte at the end
        {"\xA3\x20x", "\xEF\xBF\xBD x"},                             // a lead byte before no trail
        {"<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8Of(c.gbk), c.utf8) << hexOf(c.gbk);
        if (c.utf8.find("\xEF\xBF\xBD") == std::string::npos) {
            EXPECT_EQ(gbkOf(c.utf8), c.gbk) << hexOf(c.gbk);
        }
    }
    EXPECT_FALSE(gbkOf("\xF0\x9F\x98\x80").has_value());
    EXPECT_FALSE(gbkOf("\xC0\xAF").has_value());   // an overlong '/'
    EXPECT_FALSE(gbkOf("\xED\xA0\x80").has_value());   // a surrogate
}

} // namespace
