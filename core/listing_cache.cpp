/*
 * Keeps one listing per address in a file of the cache folder and reads it back. save writes a
 * temporary file and renames it over the old one; the file holds magic, version, address, feed,
 * sequence, the rows' image and a CRC-32 of them all. load accepts a file only when folder and
 * file belong to this user with no group or other write, and every field and the checksum match.
 * It removes a symbolic link, a foreign or non-regular file, or one whose content does not match.
 */
#include "core/listing_cache.h"

#include "core/hex_text.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace farrowlind {
namespace {

// The first eight bytes of every listing file; a file that starts otherwise is refused by load.
constexpr char magic[8] = {'F', 'R', 'W', 'L', 'I', 'S', 'T', '\n'};
// An address or feed name longer than this is no address or feed of ours.
constexpr std::uint32_t longestText = 4096;

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// Reads and writes the file in pieces, keeping a checksum of every byte.
class ChecksummedWriter {
public:
    explicit ChecksummedWriter(std::FILE* file)
        : file_(file)
    {
    }
    bool write(const void* bytes, std::size_t size)
    {
        // An empty piece may come without memory behind it, and zlib reads a null buffer as
        // "start again".
        if (size == 0)
            return true;
        // crc32_z carries its running value across calls, so the final checksum covers every piece
        // in order.
        checksum_ = crc32_z(checksum_, static_cast<const Bytef*>(bytes), size);
        return std::fwrite(bytes, 1, size, file_) == size;
    }
    bool writeText(const std::string& text)
    {
        // The length goes out as 4 bytes in the machine's own byte order, and readText reads it
        // back the same way.
        const auto size = static_cast<std::uint32_t>(text.size());
        return write(&size, sizeof size) && write(text.data(), text.size());
    }
    bool finish()
    {
        const auto checksum = static_cast<std::uint32_t>(checksum_);
        // The checksum goes straight to fwrite, so it is not folded into itself.
        return std::fwrite(&checksum, 1, sizeof checksum, file_) == sizeof checksum;
    }

private:
    std::FILE* file_;
    uLong checksum_ = crc32_z(0, nullptr, 0);
};

class ChecksummedReader {
public:
    explicit ChecksummedReader(std::FILE* file)
        : file_(file)
    {
    }
    bool read(void* bytes, std::size_t size)
    {
        if (size == 0)
            return true;
        if (std::fread(bytes, 1, size, file_) != size)
            return false;
        // The checksum moves on only after a full read; a short read returns false.
        checksum_ = crc32_z(checksum_, static_cast<const Bytef*>(bytes), size);
        return true;
    }
    bool readText(std::string& text)
    {
        std::uint32_t size = 0;
        // A length above longestText is refused before resize, so a corrupt length cannot ask for
        // a huge string.
        if (!read(&size, sizeof size) || size > longestText)
            return false;
        text.resize(size);
        return read(text.data(), size);
    }
    // The stored checksum matches, and nothing follows it.
    bool finish()
    {
        std::uint32_t stored = 0;
        char extra;
        // Reading one more byte must yield nothing, so a file with anything after the checksum is
        // refused.
        return std::fread(&stored, 1, sizeof stored, file_) == sizeof stored
               && stored == static_cast<std::uint32_t>(checksum_) && std::fread(&extra, 1, 1, file_) == 0;
    }

private:
    std::FILE* file_;
    uLong checksum_ = crc32_z(0, nullptr, 0);
};

// One file per address, named by a hash of it: an address holds characters no file name may.
LocalPath fileNameFor(const std::string& address)
{
    // A 16-byte generic hash gives 32 hex digits, so every name is "listing-" plus 32 digits plus
    // ".bin".
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(address.data()), address.size(),
                       nullptr, 0);
    return "listing-" + hexOf(hash, sizeof hash) + ".bin";
}

bool makeFolders(const LocalPath& folder)
{
    // Starting at index 1 skips a leading '/'. For "/a/b" the parts are "/a", then "/a/b" on the
    // last pass, where substr with npos takes the whole path.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const LocalPath part = folder.substr(0, slash);
        // EEXIST lets existing parents pass. A part that exists as a file also passes here and is
        // caught by the caller's stat.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == LocalPath::npos)
            return true;
    }
}

// What is shown as the catalogue must be what this user's program wrote: a folder or file that
// another user owns or may write could hold a forged listing.
bool ownedByUserAlone(const struct stat& status)
{
    // Only the owner and the write bits count; group and other reading is allowed.
    return status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isFolderOfUserAlone(const LocalPath& folder)
{
    struct stat status {};
    return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && ownedByUserAlone(status);
}

// An existing folder of an earlier run, or one the user made, becomes owner-only.
bool makeFolderOfUserAlone(const LocalPath& folder)
{
    if (!makeFolders(folder))
        return false;
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    // Any group or other bit, read included, is cleared, leaving 0700.
    if ((status.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return false;
    // Checks again after chmod, so the result reflects the folder as it now is.
    return isFolderOfUserAlone(folder);
}

} // namespace

// With no folder, path_ stays empty and load, save and drop do nothing.
ListingCache::ListingCache(LocalPath folder, std::string address)
    : folder_(std::move(folder))
    , address_(std::move(address))
    , path_(folder_.empty() ? LocalPath() : folder_ + "/" + fileNameFor(address_))
{
}

LocalPath ListingCache::defaultFolder()
{
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    // Only absolute paths count. A relative or empty XDG_CACHE_HOME falls back to HOME, and with
    // neither the empty folder turns the cache off.
    if (cacheHome && *cacheHome == '/')
        return LocalPath(cacheHome) + "/farrowlind";
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return LocalPath(home) + "/.cache/farrowlind";
    return {};
}

std::optional<KeptListing> ListingCache::load() const
{
    // In a folder others may write, nothing is read, nor removed: it is not ours to tidy.
    if (path_.empty() || !isFolderOfUserAlone(folder_))
        return std::nullopt;
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, and that link is then removed. O_NONBLOCK
    // keeps a FIFO from blocking the open.
    const int descriptor = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        if (errno == ELOOP)
            drop();
        return std::nullopt;
    }
    struct stat fileStatus {};
    // fstat on the open descriptor checks the very file that will be read, not the path a second
    // time.
    if (::fstat(descriptor, &fileStatus) != 0 || !S_ISREG(fileStatus.st_mode) || !ownedByUserAlone(fileStatus)) {
        ::close(descriptor);
        drop();
        return std::nullopt;
    }
    const File file(::fdopen(descriptor, "rb"));
    // If fdopen fails the descriptor must still be closed here; once it succeeds the FILE owns it.
    if (!file) {
        ::close(descriptor);
        return std::nullopt;
    }
    ChecksummedReader reader(file.get());
    char head[sizeof magic];
    std::uint32_t version = 0;
    std::string address;
    KeptListing kept;
    // Comparing the stored address with this cache's own refuses a file written for a different
    // address under the same name.
    const bool ours = reader.read(head, sizeof head) && std::memcmp(head, magic, sizeof magic) == 0
                      && reader.read(&version, sizeof version) && version == formatVersion
                      && reader.readText(address) && address == address_;
    std::optional<SeedRows> rows;
    // readImage pulls its bytes through the reader, so the rows count toward the checksum too; it
    // is also given the file's size.
    if (ours && reader.readText(kept.feed) && reader.read(&kept.sequence, sizeof kept.sequence))
        rows = SeedRows::readImage([&reader](void* bytes, std::size_t size) { return reader.read(bytes, size); },
                                   static_cast<std::uint64_t>(fileStatus.st_size));
    // A wrong magic, version, address, row image or checksum removes the file, so a fresh one can
    // be saved.
    if (!rows || !reader.finish()) {
        drop();
        return std::nullopt;
    }
    kept.rows = std::move(*rows);
    return kept;
}

bool ListingCache::save(const SeedRows& rows, std::uint64_t sequence, const std::string& feed) const
{
    if (path_.empty() || !makeFolderOfUserAlone(folder_))
        return false;
    // mkstemp fills in the six X's in place with a unique suffix, in the same folder as the final
    // file.
    LocalPath partial = path_ + ".XXXXXX";
    const int descriptor = ::mkstemp(partial.data());
    if (descriptor < 0)
        return false;
    File file(::fdopen(descriptor, "wb"));
    if (!file) {
        ::close(descriptor);
        ::unlink(partial.c_str());
        return false;
    }
    ChecksummedWriter writer(file.get());
    const std::uint32_t version = formatVersion;
    const bool written = writer.write(magic, sizeof magic) && writer.write(&version, sizeof version)
                         && writer.writeText(address_) && writer.writeText(feed)
                         && writer.write(&sequence, sizeof sequence)
                         && rows.writeImage([&writer](const void* bytes, std::size_t size) {
                                return writer.write(bytes, size);
                            })
                         && writer.finish();
    // release hands the FILE to fclose exactly once. A failing fclose may leave buffered bytes
    // unwritten, so the partial file is removed.
    const bool closed = std::fclose(file.release()) == 0;
    // rename replaces the old file in one step, so load sees either the old file or the whole new
    // one.
    if (!written || !closed || std::rename(partial.c_str(), path_.c_str()) != 0) {
        ::unlink(partial.c_str());
        return false;
    }
    return true;
}

void ListingCache::drop() const
{
    // Removing a file that is not there just fails, and that failure is ignored.
    if (!path_.empty())
        ::unlink(path_.c_str());
}

} // namespace farrowlind
