#include "core/seed_file_store.h"

#include "core/hex_text.h"
#include "core/host_list.h"

#include <curl/curl.h>
#include <fcntl.h>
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

struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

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

// Random, so that two transfers never share a temporary name.
// Uploads of the same seed from two programs never share one.
GbkText temporaryName()
{
    const std::string random = randomHex(8);
    return random.empty() ? GbkText() : SeedFileStore::temporaryPrefix + random + ".part";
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

// The same URL on another server. The host goes in through libcurl's URL parser, so that a
// setting can only ever name a host: an IPv6 address gets its brackets, and a text that is no
// host name makes no URL, and so no connection.
std::string onServer(const std::string& url, const GbkText& host, std::uint32_t port)
{
    const std::string bracketed = host.find(':') == GbkText::npos ? host : '[' + host + ']';
    UrlHandle parsed(curl_url());
    char* text = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK
        || curl_url_set(parsed.get(), CURLUPART_HOST, bracketed.c_str(), 0) != CURLUE_OK
        || curl_url_set(parsed.get(), CURLUPART_PORT, std::to_string(port).c_str(), 0) != CURLUE_OK
        || curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        return {};
    std::string result = text;
    curl_free(text);
    return result;
}

// settings names the one host that serves (see ServerChoice).
std::string storeUrl(const FtpSettings& settings, const GbkText& remoteName)
{
    return onServer("ftp://store/" + pathInUrl(SeedFileStore::seedDirectory) + percentEncoded(remoteName),
                    settings.host, settings.port);
}

// The store's host setting may list several servers, as the database's does. The connection
// keeps the list and, narrowed to the one host that logged in, the settings its requests use;
// the handle carries this (CURLOPT_PRIVATE), so that a reconnection inside a request can go
// through the list again.
struct ServerChoice {
    FtpSettings listed;
    FtpSettings serving;
};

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
// it is complete, so a failed one never destroys what the user had. A replaced file keeps its
// permissions; a new one gets what the user's umask allows, which the kernel applies itself.
class PartialFile {
public:
    explicit PartialFile(const LocalPath& destination)
    {
        const std::size_t slash = destination.rfind('/');
        const LocalPath folder = destination.substr(0, slash == LocalPath::npos ? 0 : slash + 1);
        struct stat existing {};
        const bool replacing = ::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
        constexpr int attempts = 4;
        int descriptor = -1;
        for (int attempt = 0; attempt < attempts && descriptor < 0; ++attempt) {
            const std::string random = randomHex(8);
            if (random.empty())
                break;
            path_ = folder + ".farrowlind-" + random;
            descriptor = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (descriptor < 0 && errno != EEXIST)
                break;
        }
        if (descriptor < 0) {
            path_.clear();
            return;
        }
        if (replacing)
            ::fchmod(descriptor, existing.st_mode & 07777);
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
    LocalPath path_;
    FileHandle file_;
};

// A handle logged in to the one host that server names, or none. Asking only for the
// directory's facts logs in and transfers nothing; the handle keeps the connection.
EasyHandle loggedInTo(const FtpSettings& server)
{
    EasyHandle easy(curl_easy_init());
    if (!easy)
        return nullptr;
    applyConnectionOptions(easy.get(), server);
    curl_easy_setopt(easy.get(), CURLOPT_URL, storeUrl(server, "").c_str());
    curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
    const CURLcode result = curl_easy_perform(easy.get());
    resetRequest(easy.get());
    return result == CURLE_OK ? std::move(easy) : nullptr;
}

struct LoggedIn {
    EasyHandle easy;
    FtpSettings server;
};

// The hosts of the list in order until one logs in; no handle when none does.
LoggedIn logInToFirstHost(const FtpSettings& listed)
{
    for (const HostAndPort& host : hostList(listed.host, listed.port)) {
        FtpSettings server = listed;
        server.host = host.host;
        server.port = host.port;
        if (EasyHandle easy = loggedInTo(server))
            return {std::move(easy), std::move(server)};
    }
    return {};
}

// The host that dropped the connection may be gone for good: the list is gone through again in
// order, as at connect, and the request moves to the first host that logs in. That log-in only
// finds the host; the request then makes its own connection there.
bool moveToFirstLiveHost(CURL* easy)
{
    char* choice = nullptr;
    const char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &choice);
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    auto* servers = reinterpret_cast<ServerChoice*>(choice);
    if (!servers || !url)
        return false;
    LoggedIn found = logInToFirstHost(servers->listed);
    if (!found.easy)
        return false;
    const std::string moved = onServer(url, found.server.host, found.server.port);
    if (moved.empty())
        return false;
    curl_easy_setopt(easy, CURLOPT_URL, moved.c_str());
    servers->serving = std::move(found.server);
    return true;
}

// libcurl replaces a kept connection that it sees closed by itself; when the host no longer
// takes connections, the request has reached no server at all.
bool failedToReachServer(CURLcode result)
{
    return result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST;
}

// One request on the kept connection; when that connection turns out to be dead, or its host
// gone, one more try on a fresh one to the first host of the list that logs in. Nothing else is
// tried twice.
CURLcode performRetryingOnce(CURL* easy, const std::function<bool()>& startOver)
{
    const CURLcode result = curl_easy_perform(easy);
    if (result == CURLE_OK
        || !(failedOnDeadReusedConnection(easy, result) || failedToReachServer(result))
        || !startOver() || !moveToFirstLiveHost(easy))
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
NameState pathState(CURL* easy, const FtpSettings& settings, const std::string& path)
{
    if (runCommands(easy, settings, {"TYPE I", "*SIZE " + path}) != CURLE_OK)
        return NameState::Unknown;
    long reply = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply);
    constexpr long sizeReply = 213;
    constexpr long noSuchFileReply = 550;
    if (reply == sizeReply)
        return NameState::Taken;
    return reply == noSuchFileReply ? NameState::Free : NameState::Unknown;
}

NameState nameState(CURL* easy, const FtpSettings& settings, const GbkText& name)
{
    return pathState(easy, settings, remotePath(name));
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

// libcurl asks for progress only while data moves; between the commands the caller is asked
// here, with the bytes moved so far.
bool goOn(const TransferProgress& progress, std::uint64_t done, std::uint64_t total)
{
    return !progress || progress(done, total);
}

// The server is asked twice: just before the rename, and after a refused one, since a server
// that will not rename onto an existing file (as it must not) says so only by failing. A cancel
// is heard up to the rename, which cannot be undone.
TransferOutcome renameIfFree(CURL* easy, const FtpSettings& settings, const GbkText& temporary,
                             const GbkText& remoteName, const std::function<bool()>& goOn,
                             const TransferCommitted& committed)
{
    const NameState state = nameState(easy, settings, remoteName);
    if (!goOn())
        return TransferOutcome::Cancelled;
    switch (state) {
    case NameState::Taken:
        return TransferOutcome::NameTaken;
    case NameState::Unknown:
        return TransferOutcome::Failed;
    case NameState::Free:
        break;
    }
    if (committed)
        committed();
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

std::optional<std::string> LocalSeedFile::readAll() const
{
    if (descriptor_ < 0)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size_), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t read = ::pread(descriptor_, bytes.data() + got, bytes.size() - got,
                                     static_cast<off_t>(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return std::nullopt;
        got += static_cast<std::size_t>(read);
    }
    return bytes;
}

LocalSeedFile::~LocalSeedFile()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

struct SeedFileStore::Connection {
    EasyHandle easy;
    ServerChoice servers;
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
    LoggedIn found = logInToFirstHost(settings_);
    if (!found.easy)
        return false;
    connection_ = std::make_unique<Connection>(
        Connection{std::move(found.easy), {settings_, std::move(found.server)}});
    curl_easy_setopt(connection_->easy.get(), CURLOPT_PRIVATE, &connection_->servers);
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
                                              const TransferProgress& progress,
                                              const TransferCommitted& committed)
{
    if (!connection_ || !isSeedName(remoteName) || !file.isRegular())
        return TransferOutcome::Failed;
    const GbkText temporary = temporaryName();
    if (temporary.empty())
        return TransferOutcome::Failed;
    if (!goOn(progress, 0, file.size()))
        return TransferOutcome::Cancelled;
    CURL* easy = connection_->easy.get();
    const FtpSettings& server = connection_->servers.serving;
    UploadSource source{file.descriptor(), file.size()};
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, onReadChunk);
    curl_easy_setopt(easy, CURLOPT_READDATA, &source);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file.size()));
    TransferOutcome outcome = transfer(easy, server, temporary, progress, true, [&source] {
        source.sent = 0;
        return true;
    });
    const auto sent = [&] { return goOn(progress, file.size(), file.size()); };
    if (outcome == TransferOutcome::Done && !sent())
        outcome = TransferOutcome::Cancelled;
    if (outcome == TransferOutcome::Done)
        outcome = renameIfFree(easy, server, temporary, remoteName, sent, committed);
    if (outcome != TransferOutcome::Done)
        runCommands(easy, server, {"*DELE " + remotePath(temporary)});   // may never have begun
    return outcome;
}

TransferOutcome SeedFileStore::uploadSeedFile(const LocalPath& localPath, const GbkText& remoteName,
                                              const TransferProgress& progress,
                                              const TransferCommitted& committed)
{
    return uploadSeedFile(LocalSeedFile(localPath), remoteName, progress, committed);
}

TransferOutcome SeedFileStore::downloadSeedFile(const GbkText& remoteName, const LocalPath& localPath,
                                                const TransferProgress& progress)
{
    if (!connection_ || !isSeedName(remoteName) || localPath.empty())
        return TransferOutcome::Failed;
    if (!goOn(progress, 0, 0))
        return TransferOutcome::Cancelled;
    PartialFile partial(localPath);
    if (!partial.file())
        return TransferOutcome::Failed;
    CURL* easy = connection_->easy.get();
    const FtpSettings& server = connection_->servers.serving;
    DownloadSink sink{partial.file()};
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onWriteChunk);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxDownloadBytes));
    TransferOutcome outcome = transfer(easy, server, remoteName, progress, false, [&] {
        sink.received = 0;
        return partial.startOver();
    });
    // The last moment a cancel is heard: the destination is still as it was.
    if (outcome == TransferOutcome::Done && !goOn(progress, sink.received, sink.received))
        outcome = TransferOutcome::Cancelled;
    if (outcome == TransferOutcome::Done && !partial.moveTo(localPath))
        return TransferOutcome::Failed;
    return outcome;
}

MoveOutcome SeedFileStore::moveSeedFile(const GbkText& name, SeedFolder from)
{
    if (!connection_ || !isSeedName(name))
        return MoveOutcome::Failed;
    CURL* easy = connection_->easy.get();
    const FtpSettings& server = connection_->servers.serving;
    const std::string seeds = seedDirectory + name;
    const std::string hidden = hiddenDirectory + name;
    const std::string& source = from == SeedFolder::Seeds ? seeds : hidden;
    const std::string& destination = from == SeedFolder::Seeds ? hidden : seeds;
    if (runCommands(easy, server, {"RNFR " + source, "RNTO " + destination}) == CURLE_OK)
        return MoveOutcome::Done;
    // The server says why only by failing, and a reply may be lost after the move: asked where
    // the file is now.
    const NameState there = pathState(easy, server, destination);
    const NameState here = there == NameState::Unknown ? NameState::Unknown : pathState(easy, server, source);
    if (there == NameState::Taken && here == NameState::Free)
        return MoveOutcome::Done;
    if (there == NameState::Taken && here == NameState::Taken)
        return MoveOutcome::NameTaken;
    return there == NameState::Free && here == NameState::Free ? MoveOutcome::Missing : MoveOutcome::Failed;
}

GbkText SeedFileStore::fileNameOf(const GbkText& path)
{
    std::size_t nameStart = GbkText::npos;
    std::size_t at = 0;
    while (at < path.size()) {
        const auto byte = static_cast<unsigned char>(path[at]);
        if (isGbkLeadByte(byte)) {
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
