#pragma once

#include "core/connection_settings.h"
#include "core/gbk_text.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace farrowlind {

// AlreadyPublished: the catalogue service holds a seed of the same info-hash.
enum class TransferOutcome { Done, Failed, Cancelled, NameTaken, AlreadyPublished };

// The folders a seed's file may lie in: the one every client reads, and the one beside it where
// a hidden seed's file waits, which only the service's own account reaches.
enum class SeedFolder { Seeds, Hidden };

// Done: the file moved. NameTaken: the destination holds that name already, and Missing: no such
// file where it was to be; in both cases nothing moved. Failed: the store did not answer or
// refused; whether the file moved is then unknown until asked again.
enum class MoveOutcome { Done, NameTaken, Missing, Failed };

// Called now and then during a transfer, on the thread that runs it, with the bytes moved so far
// and the whole size (0 while unknown); returning false cancels the transfer.
// It is also asked between the commands around the transfer, so that a cancel is seen until the
// last moment at which the transfer can still be undone.
using TransferProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;
// Called once, on the thread that runs the transfer, when an upload is about to be published
// under its name: from then on it can no longer be undone, and a cancel is no longer asked for.
using TransferCommitted = std::function<void()>;

// A local file opened for upload. What is measured is what is sent: the size comes from the open
// descriptor, and an upload sends exactly that many bytes, however the file changes meanwhile.
// Opening never blocks, also on a FIFO; anything but a regular file is refused.
class LocalSeedFile {
public:
    explicit LocalSeedFile(const LocalPath& path);
    ~LocalSeedFile();
    LocalSeedFile(const LocalSeedFile&) = delete;
    LocalSeedFile& operator=(const LocalSeedFile&) = delete;

    // Open, and a regular file: the only kind that may be sent.
    bool isRegular() const { return descriptor_ >= 0; }
    std::uint64_t size() const { return size_; }
    int descriptor() const { return descriptor_; }
    // All size() bytes as they are now; nullopt when the file is not open or is shorter now.
    std::optional<std::string> readAll() const;

private:
    int descriptor_ = -1;
    std::uint64_t size_ = 0;
};

// The FTP store of seed files: one logged-in connection for the run, to the first host of the
// settings' list that logs in (at a reconnection too), and single-file transfers to and from
// "web/zhongzi/" in active mode (passive under TLS), binary. A transfer never leaves a partial
// file under a seed's name, on the server or on the local disk, and an upload never replaces a
// stored seed.
class SeedFileStore {
public:
    static constexpr std::uint64_t maxDownloadBytes = 16 * 1024 * 1024;

    explicit SeedFileStore(FtpSettings settings);
    ~SeedFileStore();
    SeedFileStore(const SeedFileStore&) = delete;
    SeedFileStore& operator=(const SeedFileStore&) = delete;

    bool connectStore();
    void disconnectStore();
    bool isConnected() const;

    // NameTaken when a file of that name is already on the server: it stays as it was. A
    // cancelled upload publishes nothing and leaves nothing on the server.
    TransferOutcome uploadSeedFile(const LocalSeedFile& file, const GbkText& remoteName,
                                   const TransferProgress& progress = {},
                                   const TransferCommitted& committed = {});
    TransferOutcome uploadSeedFile(const LocalPath& localPath, const GbkText& remoteName,
                                   const TransferProgress& progress = {},
                                   const TransferCommitted& committed = {});
    // Replaces the local file only once the whole seed has arrived, and never with more than
    // maxDownloadBytes; a cancelled download never replaces it.
    TransferOutcome downloadSeedFile(const GbkText& remoteName, const LocalPath& localPath,
                                     const TransferProgress& progress = {});
    // Moves a seed's file to the other folder under the same name (a rename on the server, so
    // never a copy and never a replacement). Only the service's account may.
    MoveOutcome moveSeedFile(const GbkText& name, SeedFolder from);

    // The bare file name after the last separator ('\' or '/', never the second byte of a
    // double-byte character); the empty text when the path has no separator.
    static GbkText fileNameOf(const GbkText& path);
    // Whether a name may stand for a seed file in the seed directory.
    static bool isSeedName(const GbkText& remoteName);
    static constexpr const char* seedDirectory = "web/zhongzi/";
    static constexpr const char* hiddenDirectory = "web/hidden/";
    // Uploads travel under a name that begins so; no seed's name may.
    static constexpr const char* temporaryPrefix = ".farrowlind-";

private:
    struct Connection;

    FtpSettings settings_;
    std::unique_ptr<Connection> connection_;   // the logged-in connection, or none
};

} // namespace farrowlind
