/*
 * Checks readTorrent, the parser of seed files, against torrents that makeTorrent builds from
 * TorrentSeed descriptions, comparing each reported field with a hand-written Expected row or with
 * the seed itself. Further tests cover the magnet link, the GBK form of names, comment and
 * creator, refusal of malformed input within a time bound, and the demo rows kept under db/.
 * seedCases builds a fresh vector on each call, and later tests take cases by position (index 1,
 * index 5 and back()), so inserting or reordering cases changes what those tests read.
 */
#include "core/torrent_info.h"
#include "core/seed_catalogue.h"
#include "tests/support/torrent_maker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

using Version = TorrentSeed::Version;

// GBK bytes written out, so that the checks do not lean on the converter under test.
const std::string filmGbk = "\xd6\xd0\xce\xc4\xb5\xe7\xd3\xb0";                 // 中文电影
const std::string episodeGbk = filmGbk + "/\xb5\xda\xd2\xbb\xbc\xaf.mkv";        // …/第一集.mkv
const std::string makerGbk = "\xd6\xc6\xd7\xf7\xd5\xdf";                         // 制作者
const std::string noteGbk = "\xcb\xb5\xc3\xf7";                                  // 说明

// What readTorrent should report for one seed. Piece size, privacy, trackers and creation date are
// left out because the test compares them with the TorrentSeed directly. hasV1 and hasV2 say which
// of the two info hashes must be non-empty.
struct Expected {
    std::string name;
    std::uint64_t totalSize;
    bool multiFile;
    std::vector<TorrentFile> files;
    std::int32_t pieceCount;
    bool hasV1;
    bool hasV2;
};

struct SeedCase {
    const char* what;
    TorrentSeed seed;
    Expected expected;
};

// The piece counts agree with 16384-byte pieces rounded up: 100000 bytes is 6.1 pieces, so 7;
// 51234 gives 4; 40000 gives 3; 70000 gives 5. In the hybrid case, padding one.bin up to 32768
// bytes makes 62768 bytes, which is still 4 pieces.
std::vector<SeedCase> seedCases()
{
    std::vector<SeedCase> cases;
    {
        TorrentSeed seed;
        seed.name = "movie.mkv";
        seed.singleSize = 100000;
        cases.push_back({"single file", seed, {"movie.mkv", 100000, false, {{"movie.mkv", 100000}}, 7, true, false}});
    }
    {
        TorrentSeed seed;
        seed.name = "album";
        // A multi-file seed reports each path under its name folder, and the zero-byte file is
        // still listed; totalSize is 50000 + 1234 + 0 = 51234.
        seed.files = {{"a.flac", 50000}, {"sub/b.txt", 1234}, {"sub/empty", 0}};
        cases.push_back({"several files", seed,
                         {"album", 51234, true, {{"album/a.flac", 50000}, {"album/sub/b.txt", 1234}, {"album/sub/empty", 0}}, 4, true, false}});
    }
    {
        TorrentSeed seed;
        seed.name = "v2.iso";
        seed.singleSize = 40000;
        seed.version = Version::V2;
        cases.push_back({"v2 only", seed, {"v2.iso", 40000, false, {{"v2.iso", 40000}}, 3, false, true}});
    }
    {
        // Padding files line the files up with pieces; the user never sees them.
        TorrentSeed seed;
        seed.name = "both";
        seed.files = {{"one.bin", 20000}, {"two.bin", 30000}};
        seed.version = Version::Hybrid;
        cases.push_back({"hybrid", seed, {"both", 50000, true, {{"both/one.bin", 20000}, {"both/two.bin", 30000}}, 4, true, true}});
    }
    {
        TorrentSeed seed;
        seed.name = "private.dat";
        seed.singleSize = 16384;
        seed.isPrivate = true;
        cases.push_back({"private", seed, {"private.dat", 16384, false, {{"private.dat", 16384}}, 1, true, false}});
    }
    {
        TorrentSeed seed;
        seed.name = "中文电影";
        // A single entry in files still makes the torrent multi-file, so the expected path is the
        // folder name, a slash and the file name, all in GBK.
        seed.files = {{"第一集.mkv", 70000}};
        seed.comment = "说明";
        seed.creator = "制作者";
        cases.push_back({"Chinese names", seed, {filmGbk, 70000, true, {{episodeGbk, 70000}}, 5, true, false}});
    }
    {
        // A character GBK lacks is shown as '?', the rest of the name as it is.
        TorrentSeed seed;
        // The four bytes of one UTF-8 character become a single '?' in the expected name, not one
        // '?' per byte.
        seed.name = "clip\xf0\x9f\x8e\xac.mp4";
        seed.singleSize = 1;
        cases.push_back({"name outside GBK", seed, {"clip?.mp4", 1, false, {{"clip?.mp4", 1}}, 1, true, false}});
    }
    {
        TorrentSeed seed;
        seed.name = "tracked.bin";
        seed.singleSize = 5000;
        // The second tracker holds '?', '&' and '=', which the magnet test expects escaped;
        // creationDate is non-zero so the date comparison checks a real value.
        seed.trackers = {"udp://tracker.example.org:6969/announce", "https://t.example.net/announce?k=1&x=2"};
        seed.creationDate = 1414595000;
        cases.push_back({"trackers", seed, {"tracked.bin", 5000, false, {{"tracked.bin", 5000}}, 1, true, false}});
    }
    return cases;
}

} // namespace

TEST(ReadTorrent, GivesEveryFieldOfRealSeeds)
{
    for (const SeedCase& c : seedCases()) {
        // A failure is labelled with the case's name; an ASSERT failure ends the whole test and
        // leaves later cases unchecked.
        SCOPED_TRACE(c.what);
        const std::string bytes = makeTorrent(c.seed);
        const std::optional<TorrentInfo> info = readTorrent(bytes);
        ASSERT_TRUE(info.has_value());
        const Expected& e = c.expected;
        EXPECT_EQ(info->name, e.name);
        EXPECT_EQ(info->totalSize, e.totalSize);
        EXPECT_EQ(info->multiFile, e.multiFile);
        // The sizes are asserted equal first so that the loop below cannot index past the end of
        // info->files.
        ASSERT_EQ(info->files.size(), e.files.size());
        for (std::size_t i = 0; i < e.files.size(); ++i) {
            EXPECT_EQ(info->files[i].path, e.files[i].path) << i;
            EXPECT_EQ(info->files[i].size, e.files[i].size) << i;
        }
        EXPECT_EQ(info->pieceSize, c.seed.pieceSize);
        EXPECT_EQ(info->pieceCount, e.pieceCount);
        EXPECT_EQ(info->isPrivate, c.seed.isPrivate);
        EXPECT_EQ(info->trackers, c.seed.trackers);
        EXPECT_EQ(info->creationDate, c.seed.creationDate);

        // The hashes are those of the info dictionary's own bytes.
        const InfoHashes hashes = infoHashesOf(bytes);
        EXPECT_EQ(info->infoHashV1, hashes.v1);
        EXPECT_EQ(info->infoHashV2, hashes.v2);
        // These two lines check which hashes exist. The lines above only show that both sides
        // agree, which would also hold if both were empty.
        EXPECT_EQ(!hashes.v1.empty(), e.hasV1);
        EXPECT_EQ(!hashes.v2.empty(), e.hasV2);
    }
}

TEST(ReadTorrent, KeepsCommentAndCreatorAsGbk)
{
    // Index 5 is the "Chinese names" case, the one case that sets comment and creator.
    const SeedCase chinese = seedCases()[5];
    const std::optional<TorrentInfo> info = readTorrent(makeTorrent(chinese.seed));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->comment, noteGbk);
    EXPECT_EQ(info->creator, makerGbk);
}

TEST(ReadTorrent, MagnetLinkCarriesHashesNameAndTrackers)
{
    for (const SeedCase& c : seedCases()) {
        SCOPED_TRACE(c.what);
        const std::optional<TorrentInfo> info = readTorrent(makeTorrent(c.seed));
        ASSERT_TRUE(info.has_value());
        const std::string& link = info->magnetLink;
        // rfind with position 0 is a starts-with test: it returns 0 only when the link begins with
        // the prefix.
        EXPECT_EQ(link.rfind("magnet:?", 0), 0u) << link;
        if (!info->infoHashV1.empty()) {
            EXPECT_NE(link.find("xt=urn:btih:" + info->infoHashV1), std::string::npos) << link;
        }
        if (!info->infoHashV2.empty()) {
            EXPECT_NE(link.find("xt=urn:btmh:1220" + info->infoHashV2), std::string::npos) << link;
        }
        EXPECT_NE(link.find("dn="), std::string::npos) << link;
    }
    // back() is the "trackers" case, the one case with trackers.
    const SeedCase tracked = seedCases().back();
    const std::string link = readTorrent(makeTorrent(tracked.seed))->magnetLink;
    // Percent-escapes are matched in lower-case hex, so an encoder emitting %3A instead of %3a
    // fails here.
    EXPECT_NE(link.find("tr=udp%3a%2f%2ftracker.example.org%3a6969%2fannounce"), std::string::npos) << link;
    // A tracker's own '&' cannot end the link's field early.
    EXPECT_NE(link.find("tr=https%3a%2f%2ft.example.net%2fannounce%3fk%3d1%26x%3d2"), std::string::npos) << link;
}

TEST(ReadTorrent, RefusesHostileAndForeignFilesQuickly)
{
    // The several-files seed, which the truncation cases below cut short.
    const std::string real = makeTorrent(seedCases()[1].seed);
    const std::string pieces20(20, 'p');
    // Each case is a generator, so large inputs such as the 200000-deep nesting or the file above
    // the size limit are built just before their own check.
    const struct {
        const char* what;
        std::function<std::string()> bytes;
    } cases[] = {
        {"empty", [] { return std::string(); }},
        {"plain text", [] { return std::string("This is a text file, not a seed.\n"); }},
        {"a picture's header", [] { return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16); }},
        {"truncated", [&] { return real.substr(0, real.size() / 2); }},
        {"last byte missing", [&] { return real.substr(0, real.size() - 1); }},
        {"deeply nested", [] { return std::string(200000, 'l') + std::string(200000, 'e'); }},
        {"nested inside the info", [] { return "d4:info" + std::string(100000, 'd') + "e"; }},
        {"huge count of items", [] {
             // Three million "i0e" items make a list of about 9,000,000 bytes inside the info
             // dictionary's files key.
             std::string list = "d4:infod5:filesl";
             for (int i = 0; i < 3'000'000; ++i)
                 list += "i0e";
             return list + "eee";
         }},
        {"string longer than the file", [] { return std::string("d4:info999999999999:abce"); }},
        {"wrong info length", [&] {
             // The length asks for 100000000 bytes, which at 16384-byte pieces would need 6104
             // piece hashes, while pieces holds just 20 bytes.
             return "d4:infod6:lengthi100000000e4:name1:a12:piece lengthi16384e6:pieces20:" + pieces20 + "ee";
         }},
        {"negative length", [&] {
             // A negative length, with every other field well formed.
             return "d4:infod6:lengthi-5e4:name1:a12:piece lengthi16384e6:pieces20:" + pieces20 + "ee";
         }},
        {"no info dictionary", [] { return std::string("d8:announce3:abce"); }},
        {"info that is a list", [] { return std::string("d4:infoli1eee"); }},
        {"not a dictionary", [] { return std::string("li1ei2ee"); }},
        {"too large", [] { return std::string(TorrentLimits::maxBytes + 1, 'x'); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The input is built before the clock starts, so only readTorrent is timed.
        const std::string bytes = c.bytes();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(readTorrent(bytes).has_value());
        // Bounded: a hostile file must not stall the window that shows it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

TEST(ReadTorrent, PaddedTestSeedsAreRealTorrentsOfTheirSize)
{
    // 1048576 bytes is 1 MiB; each padded seed must come out at exactly the requested size and
    // still parse.
    for (const std::size_t size : {std::size_t{600}, std::size_t{3000}, std::size_t{1048576}}) {
        const std::string bytes = torrentOfSize(size, 3);
        EXPECT_EQ(bytes.size(), size);
        EXPECT_TRUE(readTorrent(bytes).has_value()) << size;
    }
}

namespace {

// Reads a whole file in binary mode. A missing file gives an empty string, which the demo test
// asserts against.
std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Turns pairs of hex digits into bytes, so "4142" becomes "AB"; a trailing odd digit is dropped
// because the loop needs two characters left.
std::string unhex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace

// The demo rows name real seeds, and each row's size is its seed file's true size.
TEST(DemoSeeds, AreRealTorrentsListedAtTheirTrueSize)
{
    // Paths are built from this source-tree macro rather than from the working directory.
    const std::filesystem::path source = FARROWLIND_SOURCE_DIR;
    const std::string sql = fileBytes(source / "db/demo_rows.sql");
    // One row a line: username, file_lj, title, dx, donlowd and text as X'…' literals.
    const std::regex literal("X'([0-9A-Fa-f]*)'");
    std::istringstream lines(sql);
    std::string line;
    int rows = 0;
    // Lines holding other than six hex literals, such as headers or comments, are skipped by the
    // check below.
    while (std::getline(lines, line)) {
        std::vector<std::string> values;
        for (auto match = std::sregex_iterator(line.begin(), line.end(), literal); match != std::sregex_iterator(); ++match)
            values.push_back(unhex((*match)[1]));
        if (values.size() != 6)
            continue;
        // Following the column order above, index 1 is file_lj and index 3 is dx.
        const std::string& fileName = values[1];
        const std::string& dx = values[3];
        SCOPED_TRACE(fileName);
        const std::string seed = fileBytes(source / "db/demo_seeds" / fileName);
        ASSERT_FALSE(seed.empty());
        EXPECT_TRUE(readTorrent(seed).has_value());
        // dx is stored as text, a number followed by "KB", derived from the seed file's byte size.
        EXPECT_EQ(dx, std::to_string(SeedCatalogue::seedSizeKb(seed.size())) + "KB");
        ++rows;
    }
    // Without this check, a file whose lines matched nothing would pass with no row checked.
    EXPECT_GT(rows, 0);
}
