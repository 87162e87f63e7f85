// The listing kept between runs: the row store's image, changes applied to it, and the file.
#include "core/listing_cache.h"
#include "core/seed_rows.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

using RowTexts = std::array<std::string, seedColumnCount>;
// What a listing should hold, by numeric ID: the catalogue's own order.
using Reference = std::map<std::uint64_t, RowTexts>;

// Builds the six column texts for one row from its ID. The second text ends in id % 13, so IDs 1
// and 14 share it, and the fourth and fifth texts are the same for every row.
RowTexts rowTexts(std::uint64_t id, const std::string& title, const std::string& count)
{
    return {std::to_string(id), "\xD0\xA1\xC3\xF7" + std::to_string(id % 13), title, "12", "2026-01-02 03:04:05", count};
}

// std::map iterates by ascending key, so this appends rows in ID order. That gives the store a
// fresh listing in catalogue order would hold, and every comparison uses it as the expected side.
SeedRows rowsOf(const Reference& reference)
{
    SeedRows rows;
    for (const auto& [id, texts] : reference)
        rows.append({texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]});
    return rows;
}

// Turns the wanted changes into SeedRows::Change records, in input order, and applies each one to
// the reference as it goes, so afterwards the reference is the expected result. A value inserts or
// overwrites the reference entry and fills all six fields. A nullopt marks a removal and erases
// the ID, which does nothing for an ID that was never there.
std::vector<SeedRows::Change> changesOf(const std::vector<std::pair<std::uint64_t, std::optional<RowTexts>>>& wanted,
                                        Reference& reference)
{
    std::vector<SeedRows::Change> changes;
    for (const auto& [id, texts] : wanted) {
        SeedRows::Change change;
        change.id = id;
        change.removed = !texts;
        if (texts) {
            // The fields are copied from the stored entry, so the change and the reference hold
            // identical strings.
            auto& kept = reference[id] = *texts;
            change.fields = {kept[0], kept[1], kept[2], kept[3], kept[4], kept[5]};
        } else {
            reference.erase(id);
        }
        changes.push_back(change);
    }
    return changes;
}

// Every chunk writeImage hands over is appended in order, and returning true lets the writing go
// on.
std::string imageOf(const SeedRows& rows)
{
    std::string image;
    rows.writeImage([&image](const void* bytes, std::size_t size) {
        image.append(static_cast<const char*>(bytes), size);
        return true;
    });
    return image;
}

// Hands readImage the image bytes in sequence. A request for more bytes than remain returns false
// instead of copying past the end, so a truncated image reaches readImage as a failed read.
std::optional<SeedRows> rowsFromImage(const std::string& image)
{
    std::size_t at = 0;
    return SeedRows::readImage([&](void* bytes, std::size_t size) {
        // Cannot underflow: at only grows by sizes that were checked to fit, so it never passes
        // image.size().
        if (image.size() - at < size)
            return false;
        std::memcpy(bytes, image.data() + at, size);
        at += size;
        return true;
    }, image.size());
}

} // namespace

// Each case starts from IDs 1 to 10 without 4, applies its changes to the store and to the
// reference, and expects the store to equal one rebuilt from the reference. For example, inserting
// 4 must place it between 3 and 5, and removing 77 must leave everything as it was.
TEST(SeedRowsChanges, ApplyInIdOrderAsAFreshListingWouldShow)
{
    const std::string big(3000, 'b');
    const struct {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::optional<RowTexts>>> changes;
    } cases[] = {
        {"nothing", {}},
        {"count of a middle row", {{5, rowTexts(5, "t5", "99")}}},
        {"first and last removed", {{1, std::nullopt}, {10, std::nullopt}}},
        {"inserted before, between and after", {{0, rowTexts(0, "new", "")}, {4, rowTexts(4, "new", "")},
                                                 {40, rowTexts(40, "new", "1")}}},
        {"unsorted, with a removal of a row never listed", {{9, rowTexts(9, big, "3")}, {2, std::nullopt},
                                                            {77, std::nullopt}, {3, rowTexts(3, "", "")}}},
        {"everything removed", {{1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}, {5, std::nullopt},
                                {6, std::nullopt}, {7, std::nullopt}, {8, std::nullopt}, {9, std::nullopt},
                                {10, std::nullopt}}},
    };
    for (const auto& c : cases) {
        Reference reference;
        for (const std::uint64_t id : {1, 2, 3, 5, 6, 7, 8, 9, 10})   // 4 is a gap, as deletes leave
            reference[id] = rowTexts(id, "t" + std::to_string(id), std::to_string(id));
        SeedRows rows = rowsOf(reference);
        // changesOf runs before applyChanges and updates the reference, so the next line's
        // rowsOf(reference) already sees the expected rows.
        rows.applyChanges(changesOf(c.changes, reference));
        SCOPED_TRACE(c.name);
        expectSameRows(rows, rowsOf(reference));
    }
}

// A fixed seed of 22 makes the random rounds repeatable. Sixty rounds of 300 picks each run over
// 3000 starting rows, and the store is checked against the reference after every round.
TEST(SeedRowsChanges, RandomRoundsMatchTheReferenceAndTheArenaStaysBounded)
{
    std::mt19937 random(22);
    Reference reference;
    for (std::uint64_t id = 1; id <= 3000; ++id)
        reference[id] = rowTexts(id, std::string(random() % 400, 't'), "0");
    SeedRows rows = rowsOf(reference);
    // The starting image size is the baseline for the size bound checked after the last round.
    const std::size_t startImage = imageOf(rows).size();
    std::uint64_t nextId = 3001;
    for (int round = 0; round < 60; ++round) {
        std::vector<std::pair<std::uint64_t, std::optional<RowTexts>>> wanted;
        for (int i = 0; i < 300; ++i) {
            // IDs are picked from 1 to nextId + 10, so some name rows already removed or never
            // made. A replacement of such an ID becomes an insert in both the reference and the
            // store.
            const std::uint64_t id = 1 + random() % (nextId + 10);
            switch (random() % 3) {
            // New rows take the next unused ID, which is always above every ID made so far.
            case 0: wanted.emplace_back(nextId, rowTexts(nextId, "fresh", "")); ++nextId; break;
            case 1: wanted.emplace_back(id, std::nullopt); break;
            default: wanted.emplace_back(id, rowTexts(id, std::string(random() % 400, 'u'), std::to_string(round)));
            }
        }
        // One change per ID in a reply, as the service sends them.
        std::map<std::uint64_t, std::optional<RowTexts>> last(wanted.begin(), wanted.end());
        // The map keeps one change per ID in ascending order. For a repeated ID it holds the first
        // one met in wanted, since the range constructor skips keys already inserted. Passed on as
        // a vector, it gives applyChanges unique, sorted IDs.
        rows.applyChanges(changesOf({last.begin(), last.end()}, reference));
        ASSERT_NO_FATAL_FAILURE(expectSameRows(rows, rowsOf(reference))) << "round " << round;
    }
    // Replaced rows do not pile up: the store stays near the size of what it holds.
    EXPECT_LT(imageOf(rows).size(), 2 * std::max(startImage, imageOf(rowsOf(reference)).size()));
}

// The three counts give an empty image, a one-row image and a large one. Every seventh title is
// 4000 bytes and the rest are 20, and each image is read back and compared row by row.
TEST(SeedRowsImage, ReadsBackWhatWasWrittenAcrossBlocks)
{
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
        Reference reference;
        for (std::uint64_t id = 1; id <= count; ++id)
            reference[id] = rowTexts(id, std::string(id % 7 == 0 ? 4000 : 20, 'x'), "");
        const SeedRows rows = rowsOf(reference);
        const auto back = rowsFromImage(imageOf(rows));
        ASSERT_TRUE(back) << count;
        expectSameRows(*back, rows);
    }
}

// Each case either truncates a valid 50-row image or overwrites 8 bytes at a fixed offset, in host
// byte order. The case names tell which head field each offset is taken to be: for example, 51
// written at offset 0 claims one row more than was written. readImage must refuse every one.
TEST(SeedRowsImage, RefusesImagesThatCannotBeAStore)
{
    Reference reference;
    for (std::uint64_t id = 1; id <= 50; ++id)
        reference[id] = rowTexts(id, "title", "1");
    const std::string image = imageOf(rowsOf(reference));
    const auto patched = [&image](std::size_t at, std::uint64_t value) {
        std::string copy = image;
        std::memcpy(copy.data() + at, &value, sizeof value);
        return copy;
    };
    const struct {
        const char* name;
        std::string image;
    } cases[] = {
        {"empty", ""},
        {"cut in the head", image.substr(0, 10)},
        {"cut in the bytes", image.substr(0, image.size() - 1)},
        {"absurd row count", patched(0, std::uint64_t{1} << 40)},
        {"more rows than written", patched(0, 51)},
        {"last block longer than a block", patched(16, std::uint64_t{1} << 30)},
        {"last block shorter than its rows", patched(16, 10)},
        {"a row that starts past its block", patched(32, std::uint64_t{5} << 20)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(rowsFromImage(c.image)) << c.name;
}

// The fixture gives each test a scratch folder, a fixed address that selects the cache file, and
// 2000 reference rows whose titles are 900 bytes for every fifth ID and 30 bytes otherwise.
class ListingCacheFile : public ::testing::Test {
protected:
    ScratchFolder folder;
    const std::string address = "https://catalogue.example:8443";
    Reference reference;

    void SetUp() override
    {
        for (std::uint64_t id = 1; id <= 2000; ++id)
            reference[id] = rowTexts(id, std::string(id % 5 == 0 ? 900 : 30, 'c'), std::to_string(id));
    }
    std::string cacheFolder() const { return (folder / "cache" / "farrowlind").string(); }
};

// A first load finds nothing. A save then leaves the folder at exactly 0700 and a load returns the
// rows, sequence number and feed name. A second save with zero rows replaces the file, and the
// folder still holds exactly one entry, so nothing is left beside it.
TEST_F(ListingCacheFile, KeepsTheRowsTheNumberAndTheFeed)
{
    const ListingCache cache(cacheFolder(), address);
    ASSERT_FALSE(cache.load());
    ASSERT_TRUE(cache.save(rowsOf(reference), 12345, "feed-a"));
    EXPECT_EQ(std::filesystem::status(cacheFolder()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    const auto kept = cache.load();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->sequence, 12345u);
    EXPECT_EQ(kept->feed, "feed-a");
    expectSameRows(kept->rows, rowsOf(reference));
    // Saved again over the old file, with nothing left beside it.
    ASSERT_TRUE(cache.save(SeedRows(), 12346, "feed-a"));
    EXPECT_EQ(cache.load()->rows.size(), 0u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cacheFolder()), {}), 1);
}

// The two caches differ only in their address, yet get different paths, so a file saved for one is
// not found by the other.
TEST_F(ListingCacheFile, AnotherAddressHasAFileOfItsOwn)
{
    const ListingCache first(cacheFolder(), address);
    const ListingCache second(cacheFolder(), address + "1");
    ASSERT_TRUE(first.save(rowsOf(reference), 1, "f"));
    EXPECT_NE(first.path(), second.path());
    EXPECT_FALSE(second.load());
    EXPECT_TRUE(first.load());
}

// Each damaged variant is written over the cache file, and load must refuse it and delete it.
// Writing the good bytes back and loading them again shows that the refusals came from the damage
// and not from the path.
TEST_F(ListingCacheFile, DropsAFileThatIsDamagedOfAnotherVersionOrAddress)
{
    const ListingCache cache(cacheFolder(), address);
    ASSERT_TRUE(cache.save(rowsOf(reference), 7, "feed"));
    const std::string good = readFileBytes(cache.path());
    const auto flipped = [&good](std::size_t at) {
        std::string copy = good;
        // XOR with 0x20 changes one bit of one byte, the smallest damage the checks have to catch.
        copy[at] = static_cast<char>(copy[at] ^ 0x20);
        return copy;
    };
    // The head: 8 bytes of magic, the version, then the address's length and bytes.
    const std::size_t addressAt = 8 + 4 + 4;
    std::string otherVersion = good;
    otherVersion[8] = static_cast<char>(ListingCache::formatVersion + 1);
    // The other-address case flips one bit in the fourth byte of the stored address text, so the
    // file claims an address that differs from this cache's by one character.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"magic", flipped(0)},
        {"other version", otherVersion},
        {"other address", flipped(addressAt + 3)},
        {"a byte of a title", flipped(good.size() / 2)},
        {"the checksum", flipped(good.size() - 1)},
        {"cut short", good.substr(0, good.size() - 100)},
        {"bytes after the end", good + "x"},
    };
    for (const auto& c : cases) {
        // The truncating write replaces whatever the previous case left, and creates the file
        // again when the previous load deleted it.
        std::ofstream(cache.path(), std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_FALSE(cache.load()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(cache.path())) << c.name;
    }
    // The same bytes, put back, are read again.
    std::ofstream(cache.path(), std::ios::binary | std::ios::trunc) << good;
    EXPECT_TRUE(cache.load());
}

// Another user of the machine must not be able to put a catalogue of their own before this one.
TEST_F(ListingCacheFile, AFolderOrFileThatOthersCanWriteIsNeverShown)
{
    const ListingCache cache(cacheFolder(), address);
    ASSERT_TRUE(cache.save(rowsOf(reference), 7, "feed"));
    const std::string good = readFileBytes(cache.path());
    const std::string folderPath = cacheFolder();
    const std::string elsewhere = (folder / "elsewhere.bin").string();
    std::ofstream(elsewhere, std::ios::binary) << good;
    const auto setMode = [](const std::string& path, ::mode_t mode) { return ::chmod(path.c_str(), mode) == 0; };
    // Each forge sets up one unsafe condition and returns whether it could. fileRemoved tells
    // whether load must also delete what sits at the path: folder faults leave the file in place,
    // while file faults, links and pipes remove it. The ownership cases need chown to 65534 to
    // succeed and the test not to run as 65534 itself.
    const struct {
        const char* name;
        std::function<bool()> forge;   // false: this machine cannot set the case up
        bool fileRemoved;              // else it is left where it is, unread
    } cases[] = {
        {"folder writable by all", [&] { return setMode(folderPath, 0777); }, false},
        {"folder writable by its group", [&] { return setMode(folderPath, 0770); }, false},
        {"folder of another user",
         [&] { return ::chown(folderPath.c_str(), 65534, 65534) == 0 && ::geteuid() != 65534; }, false},
        {"file writable by all", [&] { return setMode(cache.path(), 0666); }, true},
        {"file writable by its group", [&] { return setMode(cache.path(), 0620); }, true},
        {"file of another user",
         [&] { return ::chown(cache.path().c_str(), 65534, 65534) == 0 && ::geteuid() != 65534; }, true},
        {"a link to a file elsewhere",
         [&] {
             std::filesystem::remove(cache.path());
             std::filesystem::create_symlink(elsewhere, cache.path());
             return true;
         },
         true},
        {"a pipe", [&] { return std::filesystem::remove(cache.path()) && ::mkfifo(cache.path().c_str(), 0600) == 0; },
         true},
    };
    // Every case first restores a sound state: the folder owned by the effective user at 0700, and
    // a fresh copy of the good file at 0600 that must load. A refusal afterwards can then come
    // only from the one forged condition.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A sound file in an owner-only folder first.
        ASSERT_EQ(::chown(folderPath.c_str(), ::geteuid(), ::getegid()), 0);
        ASSERT_TRUE(setMode(folderPath, 0700));
        std::filesystem::remove(cache.path());
        std::ofstream(cache.path(), std::ios::binary) << good;
        ASSERT_TRUE(setMode(cache.path(), 0600));
        ASSERT_TRUE(cache.load());
        if (!c.forge())
            continue;   // changing owners takes root
        EXPECT_FALSE(cache.load());
        // symlink_status examines the link itself, not its target, so a link that load was meant
        // to remove counts as still present if it was left.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(cache.path())), !c.fileRemoved);
    }
    // The next save makes the folder owner-only again, and what it wrote is read.
    ASSERT_EQ(::chown(folderPath.c_str(), ::geteuid(), ::getegid()), 0);
    // A folder writable by all makes load refuse even the sound file. The save that follows must
    // set the folder back to 0700, and its file must then load with the new sequence number.
    ASSERT_TRUE(setMode(folderPath, 0777));
    std::filesystem::remove(cache.path());
    std::ofstream(cache.path(), std::ios::binary) << good;
    EXPECT_FALSE(cache.load());
    ASSERT_TRUE(cache.save(rowsOf(reference), 8, "feed"));
    EXPECT_EQ(std::filesystem::status(folderPath).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    const auto kept = cache.load();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->sequence, 8u);
    // A folder that another user owns is not made ours: nothing is saved in it.
    if (::chown(folderPath.c_str(), 65534, 65534) == 0 && ::geteuid() != 65534) {
        EXPECT_FALSE(cache.save(rowsOf(reference), 9, "feed"));
        EXPECT_FALSE(cache.load());
    }
}

// A regular file standing where the folder should go, or an empty folder string, gives no usable
// location. Save and load then both return false without the test failing from an exception.
TEST_F(ListingCacheFile, AFolderThatCannotBeMadeSavesNothingAndBreaksNothing)
{
    std::ofstream((folder / "file").string()) << "not a folder";
    const ListingCache cache((folder / "file" / "farrowlind").string(), address);
    EXPECT_FALSE(cache.save(rowsOf(reference), 1, "f"));
    EXPECT_FALSE(cache.load());
    const ListingCache nowhere("", address);
    EXPECT_FALSE(nowhere.save(rowsOf(reference), 1, "f"));
    EXPECT_FALSE(nowhere.load());
}

// Saves HOME and XDG_CACHE_HOME, checks the absolute and the relative XDG case, and restores both.
// A saved empty XDG value is restored as unset, because the two cannot be told apart here.
TEST(ListingCacheFolder, FollowsTheXdgCacheHome)
{
    const std::string saved = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_CACHE_HOME", "/somewhere/cache", 1);
    EXPECT_EQ(ListingCache::defaultFolder(), "/somewhere/cache/farrowlind");
    ::setenv("XDG_CACHE_HOME", "relative", 1);   // not absolute: ignored, as XDG says
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(ListingCache::defaultFolder(), "/home/someone/.cache/farrowlind");
    ::setenv("HOME", home.c_str(), 1);
    if (saved.empty())
        ::unsetenv("XDG_CACHE_HOME");
    else
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
}
