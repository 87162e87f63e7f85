#pragma once

#include "core/connection_settings.h"
#include "core/gbk_text.h"

#include <functional>
#include <memory>

namespace farrowlind {

// The FTP store of seed files: one logged-in connection for the run, and single-file transfers
// to and from "web/zhongzi/" in active mode (passive under TLS), binary. Every failure is a plain false.
class SeedFileStore {
public:
    explicit SeedFileStore(FtpSettings settings);
    ~SeedFileStore();
    SeedFileStore(const SeedFileStore&) = delete;
    SeedFileStore& operator=(const SeedFileStore&) = delete;

    bool connectStore();
    void disconnectStore();
    bool isConnected() const;

    bool uploadSeedFile(const LocalPath& localPath, const GbkText& remoteName);
    bool downloadSeedFile(const GbkText& remoteName, const LocalPath& localPath);

    // The bare file name after the last separator ('\' or '/', never the second byte of a
    // double-byte character); the empty text when the path has no separator.
    static GbkText fileNameOf(const GbkText& path);
    static constexpr const char* seedDirectory = "web/zhongzi/";

private:
    struct Connection;
    bool transfer(const GbkText& remoteName, const std::function<bool()>& startOver);

    FtpSettings settings_;
    std::unique_ptr<Connection> connection_;   // the logged-in connection, or none
};

} // namespace farrowlind
