/*
 * Tests SeedCache, which turns a seed's name and size text into one file path directly inside a
 * cache folder. The folder is XDG_CACHE_HOME when that is absolute, otherwise HOME/.cache, with
 * farrowlind/seeds appended, and it is empty when neither applies. prepare creates the folder
 * owner-only, and read returns an entry's bytes only when the entry is a regular file no larger
 * than the given limit. ScopedEnvironment lets each case set or unset the two variables and puts
 * them back at the end of its scope.
 */
#include "core/seed_cache.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

// Sets an environment variable for the length of a scope, and puts back what was there.
class ScopedEnvironment {
public:
    // The old value is recorded before anything changes. A null value unsets the variable, so a
    // case can model unset apart from empty.
    ScopedEnvironment(const char* name, const char* value)
        : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the earlier value, or unsets the variable if there was none, so one case cannot
    // leak into the next case or into later tests.
    ~ScopedEnvironment()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, which string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST(SeedCache, FolderFollowsTheXdgCacheHome)
{
    const struct {
        const char* cacheHome;
        const char* home;
        std::string folder;
    } cases[] = {
        {"/tmp/cache-home", "/home/u", "/tmp/cache-home/farrowlind/seeds"},
        {nullptr, "/home/u", "/home/u/.cache/farrowlind/seeds"},
        {"", "/home/u", "/home/u/.cache/farrowlind/seeds"},
        {"relative/cache", "/home/u", "/home/u/.cache/farrowlind/seeds"},   // XDG wants it absolute
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        const ScopedEnvironment cacheHome("XDG_CACHE_HOME", c.cacheHome);
        const ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(SeedCache::fromEnvironment().folder(), c.folder) << (c.cacheHome ? c.cacheHome : "(unset)");
    }
}

// Pairs such as a.torrent with 2KB and a.torrent2 with KB would collide if the texts were simply
// joined. Every key must map to a path directly under /cache, the same path each time and a
// different path from every other key, including path-like and empty names. An empty folder gives
// an empty path.
TEST(SeedCache, EntriesAreKeyedByNameAndSizeAndStayInTheFolder)
{
    const SeedCache cache("/cache");
    const struct {
        GbkText name;
        GbkText size;
    } keys[] = {
        {"a.torrent", "2KB"},
        {"a.torrent", "3KB"},
        {"b.torrent", "2KB"},
        {"a.torrent2", "KB"},   // the parts do not run together
        {"../../etc/passwd", "1KB"},
        {"/abs/path", "1KB"},
        {"\xd6\xd6\xd7\xd3.torrent", "1KB"},
        {"", ""},
    };
    std::set<LocalPath> paths;
    for (const auto& key : keys) {
        const LocalPath path = cache.entryPath(key.name, key.size);
        EXPECT_EQ(std::filesystem::path(path).parent_path(), "/cache") << key.name;
        EXPECT_EQ(path, cache.entryPath(key.name, key.size)) << "the same key, the same entry";
        paths.insert(path);
    }
    EXPECT_EQ(paths.size(), std::size(keys));
    EXPECT_EQ(SeedCache("").entryPath("a.torrent", "1KB"), "");
}

TEST(SeedCache, ReadsWhatWasPutThereAndNothingLarger)
{
    const ScratchFolder scratch;
    const SeedCache cache((scratch / "deep/seeds").string());
    EXPECT_FALSE(cache.read("a.torrent", "1KB", 100).has_value()) << "nothing there yet";
    ASSERT_TRUE(cache.prepare());
    struct stat facts {};
    ASSERT_EQ(::stat(cache.folder().c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0700u) << "only the user reads what they looked at";

    // The 13 bytes include a zero byte and CR LF, so read has to return the file as binary rather
    // than stopping at the zero.
    const std::string bytes("d4:infod\0\r\nee", 13);
    writeBytes(cache.entryPath("a.torrent", "1KB"), bytes);
    EXPECT_EQ(cache.read("a.torrent", "1KB", 100), bytes);
    EXPECT_EQ(cache.read("a.torrent", "1KB", 13), bytes);
    // A 13-byte entry passes a limit of 13 but not 12, so the limit is inclusive.
    EXPECT_FALSE(cache.read("a.torrent", "1KB", 12).has_value());
    EXPECT_FALSE(cache.read("a.torrent", "2KB", 100).has_value()) << "another size is another seed";

    // Something that is no file under an entry's name is no entry.
    std::filesystem::create_directory(cache.entryPath("b.torrent", "1KB"));
    EXPECT_FALSE(cache.read("b.torrent", "1KB", 100).has_value());
    EXPECT_FALSE(SeedCache("").prepare());
}
