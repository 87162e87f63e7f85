#include "core/seed_file_store.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace farrowlind {
namespace {

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileClose>;

bool curlReady()
{
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// A remote name comes from the catalogue, which anyone may write to: it must name a file in the
// seed directory and nothing else. '/', NUL, CR and LF are never the second byte of a GBK
// character, so refusing them never refuses a real name; a 0x5C byte is allowed for that reason.
bool isSafeRemoteName(const GbkText& remoteName)
{
    if (remoteName.empty() || remoteName == "." || remoteName == "..")
        return false;
    return remoteName.find_first_of(std::string_view("/\0\r\n", 4)) == GbkText::npos;
}

bool isUnreserved(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
           || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_'
           || byte == '~';
}

// Every other byte is percent-encoded, so that GBK names reach the server byte for byte.
std::string percentEncoded(std::string_view segment)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(segment.size() * 3);
    for (const unsigned char byte : segment) {
        if (isUnreserved(byte)) {
            encoded += static_cast<char>(byte);
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 15];
        }
    }
    return encoded;
}

std::string pathInUrl(std::string_view path)
{
    std::string encoded;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        encoded += percentEncoded(path.substr(start, slash - start));
        if (slash < path.size())
            encoded += '/';
        start = slash + 1;
    }
    return encoded;
}

std::string storeUrl(const FtpSettings& settings, const GbkText& remoteName)
{
    return "ftp://" + settings.host + ":" + std::to_string(settings.port) + "/"
           + pathInUrl(SeedFileStore::seedDirectory) + percentEncoded(remoteName);
}

size_t onReadChunk(char* buffer, size_t size, size_t count, void* source)
{
    auto* file = static_cast<std::FILE*>(source);
    const size_t read = std::fread(buffer, 1, size * count, file);
    return read == 0 && std::ferror(file) ? CURL_READFUNC_ABORT : read;
}

size_t onWriteChunk(char* data, size_t size, size_t count, void* target)
{
    return std::fwrite(data, 1, size * count, static_cast<std::FILE*>(target));
}

size_t onDiscardChunk(char*, size_t size, size_t count, void*)
{
    return size * count;
}

size_t onNoChunk(char*, size_t, size_t, void*)
{
    return 0;
}

// The handle outlives each transfer's local file: it must never point at one that is closed.
void detachLocalFile(CURL* easy)
{
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, onNoChunk);
    curl_easy_setopt(easy, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onDiscardChunk);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
}

// Explicit FTPS: AUTH TLS on the control connection, then a protected data channel. Only
// Required checks who answers, against caFile alone when one is given.
void applyTls(CURL* easy, const TlsSettings& tls)
{
    const bool verify = tls.mode == TlsMode::Required;
    const long use = tls.mode == TlsMode::Off         ? CURLUSESSL_NONE
                     : tls.mode == TlsMode::Preferred ? CURLUSESSL_TRY
                                                      : CURLUSESSL_ALL;
    curl_easy_setopt(easy, CURLOPT_USE_SSL, use);
    curl_easy_setopt(easy, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    if (verify && !tls.caFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, tls.caFile.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // libcurl before 8.0 never starts TLS on a data connection that the server opens, and no
    // NAT router can rewrite an encrypted PORT command: with TLS the client opens it (passive).
    if (tls.mode != TlsMode::Off)
        curl_easy_setopt(easy, CURLOPT_FTPPORT, static_cast<const char*>(nullptr));
}

// The settings every transfer shares. libcurl's own waits run to minutes; a silent server
// must not freeze the program that long.
void applyConnectionOptions(CURL* easy, const FtpSettings& settings)
{
    constexpr long connectSeconds = 5;        // TCP connect
    constexpr long replySeconds = 20;         // each reply, the log-in replies included
    constexpr long connectBackMs = 10'000;    // the server's data connection in active mode
    constexpr long stalledSeconds = 30;       // a data connection on which nothing moves

    curl_easy_setopt(easy, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, settings.password.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(easy, CURLOPT_PROXY, "");   // direct access, whatever the environment says
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");   // active mode, from the control address
    curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
    // Whole relative paths in STOR and RETR: the server's current directory is never changed.
    curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connectSeconds);
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, replySeconds);
    curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, connectBackMs);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stalledSeconds);
    applyTls(easy, settings.tls);
}

// A failure on a kept connection that the server had already dropped (its idle time-out sends
// 421, which libcurl reports as a time-out; a restart leaves a dead socket). Failures on a new
// connection, and failures the server or the local file caused, are final.
bool failedOnDeadReusedConnection(CURL* easy, CURLcode result)
{
    long newConnections = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &newConnections);
    if (newConnections != 0)
        return false;
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
        return true;
    default:
        return false;
    }
}

// A download lands in a file beside its destination and replaces the destination only once
// it is complete, so a failed one never destroys what the user had.
class PartialFile {
public:
    explicit PartialFile(const LocalPath& destination)
    {
        const std::size_t slash = destination.rfind('/');
        path_ = destination.substr(0, slash == LocalPath::npos ? 0 : slash + 1)
                + ".farrowlind-XXXXXX";
        const int descriptor = ::mkstemp(path_.data());
        if (descriptor < 0) {
            path_.clear();
            return;
        }
        ::fchmod(descriptor, modeFor(destination));
        file_.reset(::fdopen(descriptor, "wb"));
        if (!file_)
            ::close(descriptor);
    }
    ~PartialFile()
    {
        file_.reset();
        if (!path_.empty())
            std::remove(path_.c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    std::FILE* file() const { return file_.get(); }

    bool startOver()
    {
        std::fflush(file_.get());
        return ::ftruncate(::fileno(file_.get()), 0) == 0 && std::fseek(file_.get(), 0, SEEK_SET) == 0;
    }

    bool moveTo(const LocalPath& destination)
    {
        const bool written = std::fflush(file_.get()) == 0 && ::fsync(::fileno(file_.get())) == 0;
        const bool closed = std::fclose(file_.release()) == 0;
        if (!written || !closed || std::rename(path_.c_str(), destination.c_str()) != 0)
            return false;
        path_.clear();
        return true;
    }

private:
    // A replaced file keeps its permissions; a new one gets what the user's umask allows.
    static mode_t modeFor(const LocalPath& destination)
    {
        struct stat existing {};
        if (::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
            return existing.st_mode & 07777;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return 0666 & ~mask;
    }

    LocalPath path_;
    FileHandle file_;
};

} // namespace

struct SeedFileStore::Connection {
    EasyHandle easy;
};

SeedFileStore::SeedFileStore(FtpSettings settings)
    : settings_(std::move(settings))
{
}

SeedFileStore::~SeedFileStore() = default;

bool SeedFileStore::connectStore()
{
    connection_.reset();   // a repeated connect never keeps the old connection
    if (!curlReady())
        return false;
    EasyHandle easy(curl_easy_init());
    if (!easy)
        return false;
    applyConnectionOptions(easy.get(), settings_);
    // Asking only for the directory's facts logs in and transfers nothing.
    curl_easy_setopt(easy.get(), CURLOPT_URL, storeUrl(settings_, "").c_str());
    curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
    detachLocalFile(easy.get());
    if (curl_easy_perform(easy.get()) != CURLE_OK)
        return false;
    curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 0L);
    connection_ = std::make_unique<Connection>(Connection{std::move(easy)});
    return true;
}

void SeedFileStore::disconnectStore()
{
    connection_.reset();
}

bool SeedFileStore::isConnected() const
{
    return connection_ != nullptr;
}

bool SeedFileStore::uploadSeedFile(const LocalPath& localPath, const GbkText& remoteName)
{
    if (!connection_ || !isSafeRemoteName(remoteName))
        return false;
    const FileHandle file(std::fopen(localPath.c_str(), "rb"));
    if (!file)
        return false;
    CURL* easy = connection_->easy.get();
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, onReadChunk);
    curl_easy_setopt(easy, CURLOPT_READDATA, file.get());
    const bool stored = transfer(remoteName, [&file] {
        std::rewind(file.get());
        return true;
    });
    detachLocalFile(easy);
    return stored;
}

bool SeedFileStore::downloadSeedFile(const GbkText& remoteName, const LocalPath& localPath)
{
    if (!connection_ || !isSafeRemoteName(remoteName) || localPath.empty())
        return false;
    PartialFile partial(localPath);
    if (!partial.file())
        return false;
    CURL* easy = connection_->easy.get();
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onWriteChunk);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, partial.file());
    const bool retrieved = transfer(remoteName, [&partial] { return partial.startOver(); });
    detachLocalFile(easy);
    return retrieved && partial.moveTo(localPath);
}

// One transfer on the kept connection; when that connection turns out to be dead, one more
// try on a fresh one. Nothing else is tried twice.
bool SeedFileStore::transfer(const GbkText& remoteName, const std::function<bool()>& startOver)
{
    CURL* easy = connection_->easy.get();
    curl_easy_setopt(easy, CURLOPT_URL, storeUrl(settings_, remoteName).c_str());
    const CURLcode result = curl_easy_perform(easy);
    if (result == CURLE_OK)
        return true;
    if (!failedOnDeadReusedConnection(easy, result) || !startOver())
        return false;
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    const CURLcode retried = curl_easy_perform(easy);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 0L);
    return retried == CURLE_OK;
}

GbkText SeedFileStore::fileNameOf(const GbkText& path)
{
    std::size_t nameStart = GbkText::npos;
    std::size_t at = 0;
    while (at < path.size()) {
        const auto byte = static_cast<unsigned char>(path[at]);
        if (byte >= 0x80) {
            if (at + 1 == path.size())
                break;   // a lead byte with no second byte ends the walk
            at += 2;
            continue;
        }
        if (byte == '\\' || byte == '/')
            nameStart = at + 1;
        ++at;
    }
    return nameStart == GbkText::npos ? GbkText() : path.substr(nameStart);
}

} // namespace farrowlind
