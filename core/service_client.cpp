#include "core/service_client.h"

#include "core/hex_text.h"
#include "core/seed_batch_reader.h"

#include "catalogue.pb.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace farrowlind {
namespace {

constexpr long connectSeconds = 5;
constexpr std::size_t publishRequestIdBytes = 16;
constexpr std::size_t downloadKeyBytes = 16;
// A reply slower than this over the time below is given up, as the FTP store does.
constexpr long slowestBytesPerSecond = 1024;
constexpr long slowSeconds = 30;
// A request caught by a lost database node or replica fails with 503 or no reply at all; one
// that may safely be sent twice is sent again, after pauses that give a cluster time to notice.
constexpr int attemptsWhenSafe = 5;
constexpr std::chrono::milliseconds firstRetryPause{400};
// The service sends at most 100,000 changed rows; a reply larger than this is no reply of it.
constexpr std::size_t largestChangesBytes = 512u * 1024 * 1024;

bool curlReady()
{
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

std::string escapedQueryValue(const std::string& value)
{
    std::string escaped;
    for (const char c : value) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (plain) {
            escaped += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            escaped += hex;
        }
    }
    return escaped;
}

// Where the reply's body goes: a text, or a sink of the caller's (the listing, a file).
struct Receiver {
    CURL* easy = nullptr;
    std::string text;
    std::function<bool(std::string_view)> sink;   // only for a 2xx reply
    std::uint64_t limit = 0;                      // bytes a text may hold
    std::uint64_t received = 0;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& receiver = *static_cast<Receiver*>(user);
    const std::size_t bytes = size * count;
    receiver.received += bytes;
    long status = 0;
    curl_easy_getinfo(receiver.easy, CURLINFO_RESPONSE_CODE, &status);
    if (receiver.sink && status >= 200 && status < 300)
        return receiver.sink({data, bytes}) ? bytes : 0;
    if (receiver.text.size() + bytes > receiver.limit)
        return 0;
    receiver.text.append(data, bytes);
    return bytes;
}

struct Progress {
    const TransferProgress* callback = nullptr;
    bool upload = false;
    bool cancelled = false;
    const TransferCommitted* committed = nullptr;   // an upload's: once its body has all gone
    bool sentWhole = false;
};

int onProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow)
{
    auto& progress = *static_cast<Progress*>(user);
    if (progress.sentWhole)
        return 0;   // the service stores and publishes it now: no cancel can take it back
    const curl_off_t total = progress.upload ? upTotal : downTotal;
    const curl_off_t now = progress.upload ? upNow : downNow;
    if (progress.callback && *progress.callback
        && !(*progress.callback)(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total))) {
        progress.cancelled = true;
        return 1;
    }
    if (progress.upload && upTotal > 0 && upNow == upTotal) {
        progress.sentWhole = true;
        if (progress.committed && *progress.committed)
            (*progress.committed)();
    }
    return 0;
}

// The downloaded file lands beside its destination and replaces it only once it is whole.
class PartialDownload {
public:
    explicit PartialDownload(const LocalPath& destination)
    {
        const std::size_t slash = destination.rfind('/');
        path_ = destination.substr(0, slash == LocalPath::npos ? 0 : slash + 1) + ".farrowlind-XXXXXX";
        descriptor_ = ::mkstemp(path_.data());
        if (descriptor_ < 0)
            path_.clear();
        else
            ::fchmod(descriptor_, 0644 & ~currentUmask());
    }
    ~PartialDownload()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }
    bool write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::write(descriptor_, bytes.data(), bytes.size());
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool moveTo(const LocalPath& destination)
    {
        const bool written = ::fsync(descriptor_) == 0;
        const bool closed = ::close(descriptor_) == 0;
        descriptor_ = -1;
        if (!written || !closed || std::rename(path_.c_str(), destination.c_str()) != 0)
            return false;
        path_.clear();
        return true;
    }

private:
    static mode_t currentUmask()
    {
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return mask;
    }

    LocalPath path_;
    int descriptor_ = -1;
};

bool readWhole(const LocalSeedFile& file, std::string& content)
{
    content.resize(file.size());
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pread(file.descriptor(), content.data() + done, content.size() - done,
                                  static_cast<off_t>(done));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

template <typename Message>
bool parsedReply(const std::string& body, Message& message)
{
    return message.ParseFromString(body);
}

std::string problemCode(const std::string& body)
{
    wire::Problem problem;
    return problem.ParseFromString(body) ? problem.code() : std::string();
}

bool isCatalogueId(const GbkText& id)
{
    return !id.empty() && id.size() <= 32 && id.find_first_not_of("0123456789") == GbkText::npos;
}

// Sends the request that attempt() makes until it gets a lasting answer, for requests that do
// no harm when sent twice: reads, a log-in (another session), and a download or a publish
// named by a key or request id.
template <typename Attempt>
auto retriedWhenSafe(Attempt&& attempt)
{
    auto reply = attempt();
    for (int tried = 1; tried < attemptsWhenSafe && reply.retryable(); ++tried) {
        std::this_thread::sleep_for(firstRetryPause * tried);
        reply = attempt();
    }
    return reply;
}

} // namespace

struct ServiceClient::Connection {
    std::unique_ptr<CURL, EasyFree> easy;
};

struct ServiceClient::Reply {
    bool reached = false;    // a reply came, whatever its status
    bool complete = false;   // and arrived whole
    bool cancelled = false;
    long status = 0;
    std::string body;        // the body of a reply that had no sink, or of a refusal
    std::uint64_t wireBytes = 0;

    bool ok() const { return complete && status >= 200 && status < 300; }
    // Cut off on the way, or refused for now; a refusal for too many requests is not retried.
    bool retryable() const { return !cancelled && (!reached || status == 503); }
};

ServiceClient::ServiceClient(ServiceSettings settings)
    : settings_(std::move(settings))
{
}

ServiceClient::~ServiceClient() = default;

SessionOpenResult ServiceClient::open()
{
    SeedRows seeds = listSeeds();
    return {problem_ != LinkProblem::Unreachable, std::move(seeds)};
}

void ServiceClient::close()
{
    connection_.reset();
}

namespace {

void applyTls(CURL* easy, const TlsSettings& tls)
{
    const bool verify = tls.mode == TlsMode::Required;
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    if (verify && !tls.caFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, tls.caFile.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // Only "off" lets a plain URL through: otherwise nothing but HTTPS is spoken.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, tls.mode == TlsMode::Off ? "http,https" : "https");
}

// The settings every request shares; the handle keeps its connection between requests.
void applyConnectionOptions(CURL* easy, const TlsSettings& tls)
{
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");   // direct access, whatever the environment says
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connectSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, slowestBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, slowSeconds);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    applyTls(easy, tls);
}

} // namespace

ServiceClient::Reply ServiceClient::send(const std::string& method, const std::string& path,
                                         const std::string& body, bool withToken)
{
    return exchange(method, path, body, withToken, nullptr, nullptr);
}

ServiceClient::Reply ServiceClient::exchange(const std::string& method, const std::string& path,
                                             const std::string& body, bool withToken,
                                             const std::function<bool(std::string_view)>* sink,
                                             const TransferProgress* progressCallback,
                                             const TransferCommitted* committed,
                                             const std::string& extraHeader)
{
    Reply reply;
    if (!curlReady())
        return reply;
    if (!connection_) {
        connection_ = std::make_unique<Connection>();
        connection_->easy.reset(curl_easy_init());
        if (!connection_->easy) {
            connection_.reset();
            return reply;
        }
        applyConnectionOptions(connection_->easy.get(), settings_.tls);
    }
    CURL* easy = connection_->easy.get();

    HeaderList headers(curl_slist_append(nullptr, "Content-Type: application/x-protobuf"));
    if (withToken && !token_.empty())
        headers.reset(curl_slist_append(headers.release(), ("Authorization: Bearer " + hexOf(token_)).c_str()));
    if (!extraHeader.empty())
        headers.reset(curl_slist_append(headers.release(), extraHeader.c_str()));
    // Without it libcurl waits a second for a "100 Continue" before each body it sends.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    Receiver receiver;
    receiver.easy = easy;
    receiver.limit = 64 * 1024;
    if (sink)
        receiver.sink = *sink;
    Progress progress{progressCallback, method == "POST", false, committed};

    const std::string url = settings_.url + path;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // A request without a body is sent as a GET with its method's name, so that nothing of a
    // POST before it on this handle makes it wait to send a body it has not got.
    if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method == "GET" || method == "POST" ? nullptr : method.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    // Every encoding this libcurl decodes: the service sends the listing as zstd where offered.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &receiver);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, progressCallback || committed ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &progress);

    const CURLcode result = curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_off_t wireBytes = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &wireBytes);
    long headBytes = 0;
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headBytes);
    reply.wireBytes = static_cast<std::uint64_t>(wireBytes) + static_cast<std::uint64_t>(headBytes);
    // Nothing of this request may reach the next one.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);

    reply.cancelled = progress.cancelled;
    reply.reached = reply.status != 0 && (result == CURLE_OK || result == CURLE_WRITE_ERROR);
    reply.complete = result == CURLE_OK;
    reply.body = std::move(receiver.text);
    noteProblem(reply);
    return reply;
}

void ServiceClient::noteProblem(const Reply& reply)
{
    lastStatus_ = reply.status;
    if (!reply.reached)
        problem_ = reply.cancelled ? LinkProblem::None : LinkProblem::Unreachable;
    else if (reply.status == 429)
        problem_ = LinkProblem::TooManyRequests;
    else if (reply.status == 503)
        problem_ = LinkProblem::Unreachable;
    else if (reply.status == 401 && problemCode(reply.body) == "session_expired") {
        problem_ = LinkProblem::SessionExpired;
        token_.clear();
    } else
        problem_ = LinkProblem::None;
}

// With a kept listing only the changes since it travel; the full listing is the way back
// whenever they cannot be had.
SeedRows ServiceClient::listSeeds()
{
    listingWasChanges_ = false;
    const ListingCache cache(settings_.cacheFolder.empty() ? ListingCache::defaultFolder() : settings_.cacheFolder,
                             settings_.url);
    if (auto kept = cache.load()) {
        bool changed = false;
        switch (fetchChanges(*kept, changed)) {
        case ChangesFetch::Applied:
            listingWasChanges_ = true;
            if (changed)
                cache.save(kept->rows, kept->sequence, kept->feed);
            return std::move(kept->rows);
        case ChangesFetch::Gone:
            break;
        case ChangesFetch::Failed:
            return {};
        }
    }
    return fullListing(cache);
}

ServiceClient::ChangesFetch ServiceClient::fetchChanges(KeptListing& kept, bool& changed)
{
    std::string body;
    const std::function<bool(std::string_view)> sink = [&body](std::string_view bytes) {
        if (body.size() + bytes.size() > largestChangesBytes)
            return false;
        body.append(bytes);
        return true;
    };
    const std::string path =
        "/v1/seed-changes?since=" + std::to_string(kept.sequence) + "&feed=" + escapedQueryValue(kept.feed);
    const Reply reply = retriedWhenSafe([&] {
        body.clear();
        return exchange("GET", path, {}, false, &sink, nullptr);
    });
    listingWireBytes_ = reply.wireBytes;
    if (!reply.ok()) {
        // A refusal of these changes (gone, or a service that keeps none) sends the client to the
        // full listing; a service that cannot serve now fails the listing as a whole.
        const bool refused = reply.reached && reply.status >= 400 && reply.status < 500 && reply.status != 429;
        return refused ? ChangesFetch::Gone : ChangesFetch::Failed;
    }
    wire::SeedChanges changes;
    // Changes that cannot be read, or belong elsewhere, are no reason to show nothing.
    if (!changes.ParseFromString(body) || changes.feed() != kept.feed || changes.sequence() < kept.sequence)
        return ChangesFetch::Gone;
    std::vector<SeedRows::Change> applied;
    applied.reserve(static_cast<std::size_t>(changes.rows_size() + changes.removed_ids_size()));
    const auto idOf = [](const std::string& text, std::uint64_t& id) {
        const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), id);
        return problem == std::errc() && end == text.data() + text.size() && !text.empty();
    };
    for (const std::string& removed : changes.removed_ids()) {
        SeedRows::Change change;
        change.removed = true;
        if (!idOf(removed, change.id))
            return ChangesFetch::Gone;
        applied.push_back(change);
    }
    for (const wire::SeedRow& row : changes.rows()) {
        SeedRows::Change change;
        change.fields = {row.id(), row.username(), row.title(), row.dx(), row.time(), row.donlowd()};
        if (!idOf(row.id(), change.id))
            return ChangesFetch::Gone;
        applied.push_back(change);
    }
    changed = !applied.empty() || changes.sequence() != kept.sequence;
    if (!applied.empty())
        kept.rows.applyChanges(std::move(applied));
    kept.sequence = changes.sequence();
    return ChangesFetch::Applied;
}

SeedRows ServiceClient::fullListing(const ListingCache& cache)
{
    SeedBatchReader reader;
    const Reply reply = retriedWhenSafe([&] {
        reader = SeedBatchReader();
        const std::function<bool(std::string_view)> sink = [&reader](std::string_view bytes) {
            return reader.feed(bytes);
        };
        return exchange("GET", "/v1/seeds", {}, false, &sink, nullptr);
    });
    listingWireBytes_ = reply.wireBytes;
    // A listing cut short, or one that cannot be read, is no catalogue: nothing of it is shown.
    if (!reply.ok() || !reader.finish())
        return {};
    SeedRows rows = reader.takeRows();
    if (reader.feed().empty())
        cache.drop();   // a service without a feed: there is nothing to ask changes of
    else
        cache.save(rows, reader.sequence(), reader.feed());
    return rows;
}

SeedLookup ServiceClient::findSeed(const GbkText& id)
{
    SeedLookup lookup;
    if (!isCatalogueId(id)) {
        problem_ = LinkProblem::None;   // no catalogue ID: no such seed, as the direct mode finds
        return lookup;
    }
    const Reply reply = retriedWhenSafe([&] { return send("GET", "/v1/seeds/" + id, {}, false); });
    wire::SeedLookupReply found;
    if (reply.ok() && parsedReply(reply.body, found)) {
        lookup.found = true;
        lookup.fileName = found.file_name();
        lookup.downloadCount = found.download_count();
        lookup.description = found.description();
    }
    return lookup;
}

TransferOutcome ServiceClient::downloadSeed(const GbkText& id, const SeedLookup&,
                                            const LocalPath& destination, const TransferProgress& progress)
{
    if (!isCatalogueId(id))
        return TransferOutcome::Failed;
    return receiveFile("/v1/seeds/" + id + "/file", true, destination, progress);
}

TransferOutcome ServiceClient::fetchSeedFile(const GbkText& id, const SeedLookup&,
                                             const LocalPath& destination, const TransferProgress& progress)
{
    if (!isCatalogueId(id))
        return TransferOutcome::Failed;
    return receiveFile("/v1/seeds/" + id + "/torrent", false, destination, progress);
}

TransferOutcome ServiceClient::receiveFile(const std::string& path, bool withToken,
                                           const LocalPath& destination, const TransferProgress& progress)
{
    if (destination.empty())
        return TransferOutcome::Failed;
    // One key for every attempt of this download: the service counts it once, however often
    // a reply cut short makes the client ask again. Each attempt starts a fresh file.
    std::string key(downloadKeyBytes, '\0');
    randombytes_buf(key.data(), key.size());
    const std::string keyHeader = "Idempotency-Key: " + hexOf(key);
    std::unique_ptr<PartialDownload> partial;
    const Reply reply = retriedWhenSafe([&] {
        partial = std::make_unique<PartialDownload>(destination);
        if (!partial->isOpen())
            return Reply{};
        std::uint64_t received = 0;
        const std::function<bool(std::string_view)> sink = [&](std::string_view bytes) {
            received += bytes.size();
            return received <= SeedFileStore::maxDownloadBytes && partial->write(bytes);
        };
        return exchange("GET", path, {}, withToken, &sink, &progress, nullptr, keyHeader);
    });
    if (reply.cancelled)
        return TransferOutcome::Cancelled;
    if (!reply.ok() || !partial->isOpen() || !partial->moveTo(destination))
        return TransferOutcome::Failed;
    return TransferOutcome::Done;
}

TransferOutcome ServiceClient::uploadSeed(const LocalSeedFile& file, const SeedDraft& draft,
                                          const TransferProgress& progress,
                                          const TransferCommitted& committed)
{
    published_.reset();
    wire::PublishRequest request;
    if (!file.isRegular() || !readWhole(file, *request.mutable_content()))
        return TransferOutcome::Failed;
    request.set_file_name(draft.remoteName);
    request.set_title(draft.title);
    request.set_description(draft.description);
    // One id for every attempt of this publish: the service publishes one row per id.
    std::string requestId(publishRequestIdBytes, '\0');
    randombytes_buf(requestId.data(), requestId.size());
    request.set_request_id(requestId);
    const std::string body = request.SerializeAsString();
    const Reply reply = retriedWhenSafe(
        [&] { return exchange("POST", "/v1/seeds", body, true, nullptr, &progress, &committed); });
    if (reply.cancelled)
        return TransferOutcome::Cancelled;
    if (reply.ok()) {
        published_ = draft;
        return TransferOutcome::Done;
    }
    const std::string code = problemCode(reply.body);
    if (code == "name_taken")
        return TransferOutcome::NameTaken;
    if (code == "already_published")
        return TransferOutcome::AlreadyPublished;
    // Stored but not published: the upload went through, the publishing step reports it.
    if (code == "publish_failed")
        return TransferOutcome::Done;
    return TransferOutcome::Failed;
}

bool ServiceClient::publishSeed(const SeedDraft& draft)
{
    const bool published = published_ && published_->remoteName == draft.remoteName;
    published_.reset();
    return published;
}

bool ServiceClient::registerAccount(const GbkText& account, const GbkText& password, const GbkText& qq,
                                    const GbkText& tel)
{
    wire::RegisterRequest request;
    request.set_account(account);
    request.set_password(password);
    request.set_password_again(password);
    request.set_qq(qq);
    request.set_tel(tel);
    return send("POST", "/v1/accounts", request.SerializeAsString(), false).ok();
}

LoginResult ServiceClient::logIn(const GbkText& account, const GbkText& password)
{
    if (account.empty() || password.empty())
        return LoginResult::EmptyField;
    wire::LoginRequest request;
    request.set_account(account);
    request.set_password(password);
    const std::string body = request.SerializeAsString();
    const Reply reply = retriedWhenSafe([&] { return send("POST", "/v1/sessions", body, false); });
    wire::LoginReply answer;
    if (!reply.ok() || !parsedReply(reply.body, answer) || answer.token().empty())
        return LoginResult::WrongCredentials;
    token_ = answer.token();
    userName_ = answer.user_name();
    points_ = answer.points();
    return LoginResult::LoggedIn;
}

void ServiceClient::logOut()
{
    if (token_.empty())
        return;
    // The session ends here whatever the service answers; it forgets it at its idle time-out.
    send("DELETE", "/v1/sessions/current", {}, true);
    sodium_memzero(token_.data(), token_.size());
    token_.clear();
}

namespace {

CommunityOutcome refusalOf(long status, const std::string& code)
{
    if (status == 401)
        return CommunityOutcome::NotLoggedIn;
    if (code == "already_reported")
        return CommunityOutcome::AlreadyReported;
    if (status == 404)
        return CommunityOutcome::NotFound;
    if (status == 400 || status == 403 || status == 422)
        return CommunityOutcome::Refused;
    return CommunityOutcome::Failed;
}

// A path segment of any bytes: the account's GBK name as it is stored.
std::string escapedSegment(const std::string& bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '-'
            || byte == '_' || byte == '.')
            out += c;
        else
            out += std::string{'%', hex[byte >> 4], hex[byte & 15]};
    }
    return out;
}

} // namespace

SeedThanksState ServiceClient::seedThanks(const GbkText& id)
{
    SeedThanksState state;
    if (!isCatalogueId(id))
        return state;
    const Reply reply = send("GET", "/v1/seeds/" + id + "/thanks", {}, loggedIn());
    wire::SeedThanks thanks;
    if (reply.ok() && parsedReply(reply.body, thanks)) {
        state.known = true;
        state.count = thanks.count();
        state.thanked = thanks.thanked();
    }
    return state;
}

CommunityOutcome ServiceClient::thankSeed(const GbkText& id, SeedThanksState& state)
{
    if (!loggedIn())
        return CommunityOutcome::NotLoggedIn;
    if (!isCatalogueId(id))
        return CommunityOutcome::NotFound;
    const Reply reply = send("POST", "/v1/seeds/" + id + "/thanks", {}, true);
    wire::SeedThanks thanks;
    if (!reply.ok() || !parsedReply(reply.body, thanks))
        return reply.reached ? refusalOf(reply.status, problemCode(reply.body)) : CommunityOutcome::Failed;
    state.known = true;
    state.count = thanks.count();
    state.thanked = thanks.thanked();
    return CommunityOutcome::Done;
}

CommunityOutcome ServiceClient::reportSeed(const GbkText& id, const std::string& reason, const GbkText& note)
{
    if (!loggedIn())
        return CommunityOutcome::NotLoggedIn;
    if (!isCatalogueId(id))
        return CommunityOutcome::NotFound;
    wire::ReportRequest request;
    request.set_reason(reason);
    request.set_note(note);
    const Reply reply = send("POST", "/v1/seeds/" + id + "/reports", request.SerializeAsString(), true);
    if (reply.ok())
        return CommunityOutcome::Done;
    return reply.reached ? refusalOf(reply.status, problemCode(reply.body)) : CommunityOutcome::Failed;
}

CommunityOutcome ServiceClient::userPage(const GbkText& name, const std::string& after, UserPage& page)
{
    if (name.empty())
        return CommunityOutcome::NotFound;
    std::string path = "/v1/users/" + escapedSegment(name);
    if (!after.empty())
        path += "?after=" + escapedQueryValue(after);
    const Reply reply = retriedWhenSafe([&] { return send("GET", path, {}, false); });
    wire::UserProfile profile;
    if (!reply.ok() || !parsedReply(reply.body, profile))
        return reply.reached ? refusalOf(reply.status, problemCode(reply.body)) : CommunityOutcome::Failed;
    page = UserPage();
    page.found = true;
    page.userName = profile.user_name();
    page.points = profile.points();
    page.created = profile.created();
    for (const wire::SeedRow& row : profile.seeds())
        page.seeds.append({row.id(), row.username(), row.title(), row.dx(), row.time(), row.donlowd()});
    page.next = profile.next();
    page.seedCount = profile.seed_count();
    page.totalDownloads = profile.total_downloads();
    page.thanksReceived = profile.thanks_received();
    return CommunityOutcome::Done;
}

} // namespace farrowlind
