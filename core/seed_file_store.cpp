#include "core/seed_file_store.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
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

struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CommandList = std::unique_ptr<curl_slist, ListFree>;

bool curlReady()
{
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// A remote name comes from the catalogue, which anyone may write to: it must name a file in the
// seed directory and nothing else. '/', NUL, CR and LF are never the second byte of a GBK
// character, so refusing them never refuses a real name; a 0x5C byte is allowed for that reason.
// Names of uploads still on their way are no seed's.
bool isSeedName(const GbkText& remoteName)
{
    if (remoteName.empty() || remoteName == "." || remoteName == "..")
        return false;
    if (remoteName.starts_with(SeedFileStore::temporaryPrefix))
        return false;
    return remoteName.find_first_of(std::string_view("/\0\r\n", 4)) == GbkText::npos;
}

std::string remotePath(const GbkText& name)
{
    return SeedFileStore::seedDirectory + name;
}

// Random, so that uploads of the same seed from two programs never share one.
GbkText temporaryName()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        return {};
    unsigned char random[8];
    randombytes_buf(random, sizeof random);
    char hex[sizeof random * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    return SeedFileStore::temporaryPrefix + std::string(hex) + ".part";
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

// Exactly the measured bytes leave: a file that grows adds nothing, one that shrinks or stops
// being readable fails the upload rather than storing less.
struct UploadSource {
    int descriptor;
    std::uint64_t size;
    std::uint64_t sent = 0;
};

size_t onReadChunk(char* buffer, size_t size, size_t count, void* data)
{
    auto* source = static_cast<UploadSource*>(data);
    const std::uint64_t left = source->size - source->sent;
    if (left == 0)
        return 0;
    const auto wanted = static_cast<size_t>(std::min<std::uint64_t>(size * count, left));
    ssize_t read = 0;
    do {
        read = ::pread(source->descriptor, buffer, wanted, static_cast<off_t>(source->sent));
    } while (read < 0 && errno == EINTR);
    if (read <= 0)
        return CURL_READFUNC_ABORT;
    source->sent += static_cast<std::uint64_t>(read);
    return static_cast<size_t>(read);
}

// The running count holds servers that announce no size to the cap.
struct DownloadSink {
    std::FILE* file;
    std::uint64_t received = 0;
};

size_t onWriteChunk(char* data, size_t size, size_t count, void* target)
{
    auto* sink = static_cast<DownloadSink*>(target);
    const size_t bytes = size * count;
    if (bytes > SeedFileStore::maxDownloadBytes - sink->received)
        return 0;
    sink->received += bytes;
    return std::fwrite(data, 1, bytes, sink->file);
}

struct ProgressWatch {
    const TransferProgress& report;
    bool upload;
    bool cancelled = false;
};

int onProgress(void* data, curl_off_t downTotal, curl_off_t downDone, curl_off_t upTotal, curl_off_t upDone)
{
    auto* watch = static_cast<ProgressWatch*>(data);
    const curl_off_t done = watch->upload ? upDone : downDone;
    const curl_off_t total = watch->upload ? upTotal : downTotal;
    if (watch->report(static_cast<std::uint64_t>(std::max<curl_off_t>(done, 0)),
                      static_cast<std::uint64_t>(std::max<curl_off_t>(total, 0))))
        return 0;
    watch->cancelled = true;
    return 1;
}

size_t onDiscardChunk(char*, size_t size, size_t count, void*)
{
    return size * count;
}

size_t onNoChunk(char*, size_t, size_t, void*)
{
    return 0;
}

// The handle outlives each request: it must never point at a local file, count or callback that
// is gone, nor carry one request's settings into the next.
void resetRequest(CURL* easy)
{
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy, CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, onNoChunk);
    curl_easy_setopt(easy, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onDiscardChunk);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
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
    // A data connection slower than this over the time below is given up: any working link
    // moves more, and a server that dribbles bytes cannot hold a transfer open for ever.
    constexpr long slowestBytesPerSecond = 1024;
    constexpr long slowSeconds = 30;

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
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, slowestBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, slowSeconds);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    applyTls(easy, settings.tls);
}

// A failure on a kept connection that the server had already dropped (its idle time-out sends
// 421, which libcurl reports as a time-out; a restart leaves a dead socket). Failures on a new
// connection, failures the server or the local file caused, and our own time-outs are final:
// a wait that ran out is never waited again.
bool failedOnDeadReusedConnection(CURL* easy, CURLcode result)
{
    long newConnections = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &newConnections);
    if (newConnections != 0)
        return false;
    long reply = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply);
    constexpr long closingReply = 421;
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
        return reply == closingReply;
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

// One request on the kept connection; when that connection turns out to be dead, one more try
// on a fresh one. Nothing else is tried twice.
CURLcode performRetryingOnce(CURL* easy, const std::function<bool()>& startOver)
{
    const CURLcode result = curl_easy_perform(easy);
    if (result == CURLE_OK || !failedOnDeadReusedConnection(easy, result) || !startOver())
        return result;
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    const CURLcode retried = curl_easy_perform(easy);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 0L);
    return retried;
}

// Commands on the control connection alone: asking only for the directory's facts moves no file.
CURLcode runCommands(CURL* easy, const FtpSettings& settings, std::initializer_list<std::string> commands)
{
    CommandList list;
    for (const std::string& command : commands) {
        curl_slist* longer = curl_slist_append(list.get(), command.c_str());
        if (!longer)
            return CURLE_OUT_OF_MEMORY;
        list.release();
        list.reset(longer);
    }
    curl_easy_setopt(easy, CURLOPT_URL, storeUrl(settings, "").c_str());
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_QUOTE, list.get());
    const CURLcode result = performRetryingOnce(easy, [] { return true; });
    resetRequest(easy);
    return result;
}

enum class NameState { Free, Taken, Unknown };

// The size is asked for with failure allowed ('*'): libcurl drops a connection on which a
// command failed, and a free name is the usual answer.
NameState nameState(CURL* easy, const FtpSettings& settings, const GbkText& name)
{
    if (runCommands(easy, settings, {"TYPE I", "*SIZE " + remotePath(name)}) != CURLE_OK)
        return NameState::Unknown;
    long reply = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply);
    constexpr long sizeReply = 213;
    constexpr long noSuchFileReply = 550;
    if (reply == sizeReply)
        return NameState::Taken;
    return reply == noSuchFileReply ? NameState::Free : NameState::Unknown;
}

// A file transfer to or from the named file, with its local end already set up.
TransferOutcome transfer(CURL* easy, const FtpSettings& settings, const GbkText& remoteName,
                         const TransferProgress& progress, bool upload,
                         const std::function<bool()>& startOver)
{
    ProgressWatch watch{progress, upload};
    if (progress) {
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &watch);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    }
    curl_easy_setopt(easy, CURLOPT_URL, storeUrl(settings, remoteName).c_str());
    const CURLcode result = performRetryingOnce(easy, startOver);
    resetRequest(easy);
    if (result == CURLE_OK)
        return TransferOutcome::Done;
    return watch.cancelled ? TransferOutcome::Cancelled : TransferOutcome::Failed;
}

// The server is asked twice: just before the rename, and after a refused one, since a server
// that will not rename onto an existing file (as it must not) says so only by failing.
TransferOutcome renameIfFree(CURL* easy, const FtpSettings& settings, const GbkText& temporary,
                             const GbkText& remoteName)
{
    switch (nameState(easy, settings, remoteName)) {
    case NameState::Taken:
        return TransferOutcome::NameTaken;
    case NameState::Unknown:
        return TransferOutcome::Failed;
    case NameState::Free:
        break;
    }
    if (runCommands(easy, settings, {"RNFR " + remotePath(temporary), "RNTO " + remotePath(remoteName)})
        == CURLE_OK)
        return TransferOutcome::Done;
    return nameState(easy, settings, remoteName) == NameState::Taken ? TransferOutcome::NameTaken
                                                                     : TransferOutcome::Failed;
}

} // namespace

LocalSeedFile::LocalSeedFile(const LocalPath& path)
{
    // Non-blocking, so that a FIFO without a writer opens at once instead of waiting for one.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    struct stat facts {};
    if (::fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        ::close(descriptor);
        return;
    }
    descriptor_ = descriptor;
    size_ = static_cast<std::uint64_t>(facts.st_size);
}

LocalSeedFile::~LocalSeedFile()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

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
    const CURLcode result = curl_easy_perform(easy.get());
    resetRequest(easy.get());
    if (result != CURLE_OK)
        return false;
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

TransferOutcome SeedFileStore::uploadSeedFile(const LocalSeedFile& file, const GbkText& remoteName,
                                              const TransferProgress& progress)
{
    if (!connection_ || !isSeedName(remoteName) || !file.isRegular())
        return TransferOutcome::Failed;
    const GbkText temporary = temporaryName();
    if (temporary.empty())
        return TransferOutcome::Failed;
    CURL* easy = connection_->easy.get();
    UploadSource source{file.descriptor(), file.size()};
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, onReadChunk);
    curl_easy_setopt(easy, CURLOPT_READDATA, &source);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file.size()));
    TransferOutcome outcome = transfer(easy, settings_, temporary, progress, true, [&source] {
        source.sent = 0;
        return true;
    });
    if (outcome == TransferOutcome::Done)
        outcome = renameIfFree(easy, settings_, temporary, remoteName);
    if (outcome != TransferOutcome::Done)
        runCommands(easy, settings_, {"*DELE " + remotePath(temporary)});   // may never have begun
    return outcome;
}

TransferOutcome SeedFileStore::uploadSeedFile(const LocalPath& localPath, const GbkText& remoteName,
                                              const TransferProgress& progress)
{
    return uploadSeedFile(LocalSeedFile(localPath), remoteName, progress);
}

TransferOutcome SeedFileStore::downloadSeedFile(const GbkText& remoteName, const LocalPath& localPath,
                                                const TransferProgress& progress)
{
    if (!connection_ || !isSeedName(remoteName) || localPath.empty())
        return TransferOutcome::Failed;
    PartialFile partial(localPath);
    if (!partial.file())
        return TransferOutcome::Failed;
    CURL* easy = connection_->easy.get();
    DownloadSink sink{partial.file()};
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onWriteChunk);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxDownloadBytes));
    const TransferOutcome outcome = transfer(easy, settings_, remoteName, progress, false, [&] {
        sink.received = 0;
        return partial.startOver();
    });
    if (outcome == TransferOutcome::Done && !partial.moveTo(localPath))
        return TransferOutcome::Failed;
    return outcome;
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

bool SeedFileStore::isSeedName(const GbkText& remoteName)
{
    return farrowlind::isSeedName(remoteName);
}

} // namespace farrowlind
