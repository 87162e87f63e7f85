/*
 * Keeps fetched seed files under a per-user cache folder, one file per stored name and listed
 * size. fromEnvironment picks the folder, prepare creates it and restricts its mode, entryPath
 * hashes the two texts into a file name, and read returns an entry's bytes. With no folder, every
 * method gives nothing.
 */
#include "core/seed_cache.h"

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace farrowlind {
namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

SeedCache SeedCache::fromEnvironment()
{
    // XDG asks for an absolute path; anything else counts as unset.
    const std::string cacheHome = environment("XDG_CACHE_HOME");
    // Example: XDG_CACHE_HOME=cache is relative, so HOME is used instead.
    if (!cacheHome.empty() && cacheHome.front() == '/')
        return SeedCache(cacheHome + "/farrowlind/seeds");
    const std::string home = environment("HOME");
    if (!home.empty())
        return SeedCache(home + "/.cache/farrowlind/seeds");
    // With neither variable set the folder is empty: entryPath then returns empty and prepare
    // returns false.
    return SeedCache(LocalPath());
}

LocalPath SeedCache::entryPath(const GbkText& storedName, const GbkText& listedSize) const
{
    // A failed libsodium initialisation gives no path, just as having no folder does.
    if (folder_.empty() || sodium_init() < 0)
        return {};
    // Both parts with their lengths, so that no two keys run together alike.
    const std::string key = std::to_string(storedName.size()) + ':' + storedName
                            + std::to_string(listedSize.size()) + ':' + listedSize;
    // A 16-byte generic hash becomes 32 hex digits plus the terminator, so every entry name is
    // those digits followed by ".torrent".
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(key.data()),
                       key.size(), nullptr, 0);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return folder_ + '/' + hex + ".torrent";
}

bool SeedCache::prepare() const
{
    if (folder_.empty())
        return false;
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error || !std::filesystem::is_directory(folder_, error))
        return false;
    // The mode is replaced with owner read, write and search, also for a folder that already
    // existed.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    return true;
}

std::optional<std::string> SeedCache::read(const GbkText& storedName, const GbkText& listedSize,
                                           std::size_t maxBytes) const
{
    const LocalPath path = entryPath(storedName, listedSize);
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // A file larger than maxBytes gives nothing, never its first maxBytes bytes.
    if (error || size > maxBytes)
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // A file that changed size meanwhile is not the entry that was measured.
    if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) || file.peek() != EOF)
        return std::nullopt;
    return bytes;
}

} // namespace farrowlind
