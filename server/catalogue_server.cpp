#include "server/catalogue_server.h"

#include "core/hex_text.h"
#include "core/seed_catalogue.h"
#include "core/seed_file_store.h"
#include "core/torrent_info.h"
#include "server/change_feed.h"
#include "server/client_address.h"
#include "server/download_counts.h"
#include "server/publish_requests.h"
#include "server/request_decoding.h"
#include "server/seed_facts.h"
#include "server/seed_listing.h"
#include "server/session_tokens.h"
#include "server/task_queue.h"

#include "catalogue.pb.h"

#include <mysqld_error.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace farrowlind::service {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* protobufType = "application/x-protobuf";
constexpr std::size_t seedCacheBytes = 64 * 1024 * 1024;
constexpr std::chrono::seconds seedCacheLifetime{300};
// A store connection unused this long is closed; the next request logs in again.
constexpr std::chrono::seconds storeIdleTime{2};

// What the edge learnt about the request being served on this thread, for its log line.
struct RequestContext {
    Clock::time_point start;
    std::string route = "other";
    std::string user;
};
thread_local RequestContext current;

// The route's fixed name, for metrics and logs: never the path itself, which holds an ID.
std::string routeOf(const httplib::Request& request)
{
    const std::string& path = request.path;
    const std::string& method = request.method;
    if (path == "/healthz")
        return "healthz";
    if (path == "/metrics")
        return "metrics";
    if (path == "/v1/seeds")
        return method == "POST" ? "publish" : "list";
    if (path == "/v1/seed-changes")
        return "changes";
    if (path.rfind("/v1/seeds/", 0) == 0)
        return path.ends_with("/file") ? "download" : path.ends_with("/torrent") ? "contents" : "lookup";
    if (path == "/v1/accounts")
        return "register";
    if (path == "/v1/sessions")
        return "login";
    if (path == "/v1/sessions/current")
        return "logout";
    return "other";
}

void answer(httplib::Response& response, int status, const std::string& body)
{
    response.status = status;
    response.set_content(body, protobufType);
}

void answerPublished(httplib::Response& response, std::int32_t sizeKb)
{
    wire::PublishReply reply;
    reply.set_size_kb(sizeKb);
    answer(response, 201, reply.SerializeAsString());
}

// Downloads pass through here on their way to the client. Memory-backed when the system has
// it, so that the store's sync of each finished file costs nothing.
std::string scratchFolderMade()
{
    for (const std::filesystem::path& base : {std::filesystem::path("/dev/shm"), std::filesystem::temp_directory_path()}) {
        std::string pattern = (base / "farrowlind-server.XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            return pattern;
    }
    return {};
}

// The bare name of a sent file name: the part after its last separator, as the desktop
// program takes it from a path.
GbkText bareName(const GbkText& sent)
{
    const GbkText name = SeedFileStore::fileNameOf(sent);
    return name.empty() && sent.find_first_of("/\\") == GbkText::npos ? sent : name;
}

// A file in memory that the store can open by path: the seed travels from the request to the
// store without touching the disk.
class MemoryFile {
public:
    explicit MemoryFile(const std::string& bytes)
        : descriptor_(::memfd_create("seed", MFD_CLOEXEC))
    {
        std::size_t written = 0;
        while (descriptor_ >= 0 && written < bytes.size()) {
            const ssize_t n = ::write(descriptor_, bytes.data() + written, bytes.size() - written);
            if (n <= 0) {
                ::close(descriptor_);
                descriptor_ = -1;
            } else {
                written += static_cast<std::size_t>(n);
            }
        }
    }
    ~MemoryFile()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(descriptor_); }

private:
    int descriptor_;
};

bool databaseFailed(const DbGateway& db)
{
    return db.errorNumber() != 0;
}

// A seed's row; false only when the database failed (no row is a found of false).
bool lookUp(WorkerCore& core, const GbkText& id, SeedLookup& lookup)
{
    lookup = SeedCatalogue(core.session.db).findSeed(id);
    return lookup.found || !databaseFailed(core.session.db);
}

} // namespace

void answerProblem(httplib::Response& response, Problem problem)
{
    const ProblemInfo& info = problemInfo(problem);
    // No cache keeps a refusal, whatever the handler had said of the reply before it failed.
    for (const char* header : {"ETag", "Vary"})
        response.headers.erase(header);
    response.headers.erase("Cache-Control");
    response.set_header("Cache-Control", "no-store");
    answer(response, info.status, problemBody(problem));
    if (problem == Problem::TooManyRequests || problem == Problem::Busy || problem == Problem::Unavailable)
        response.set_header("Retry-After", "1");
}

CatalogueServer::CatalogueServer(ServerSettings settings)
    : settings_(std::move(settings))
    , cores_(settings_.database, settings_.ftp, settings_.limits.connections)
    , seedFiles_(seedCacheBytes, seedCacheLifetime)
    , scratchFolder_(scratchFolderMade())
{
    const ListenSettings& listen = settings_.listen;
    if (listen.certFile.empty())
        http_ = std::make_unique<httplib::Server>();
    else
        http_ = std::make_unique<httplib::SSLServer>(listen.certFile.c_str(), listen.keyFile.c_str());
    const LimitSettings& limits = settings_.limits;
    http_->new_task_queue = [limits] { return new BoundedTaskQueue(limits.workers, limits.queue); };
    http_->set_payload_max_length(limits.maxBodyBytes);
    http_->set_read_timeout(limits.readTimeoutSeconds, 0);
    http_->set_write_timeout(limits.readTimeoutSeconds, 0);
    http_->set_keep_alive_timeout(limits.idleTimeoutSeconds);
    http_->set_keep_alive_max_count(100);
    // Small replies go out at once rather than waiting on the client's delayed acknowledgement.
    http_->set_tcp_nodelay(true);
    http_->set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) { return atEdge(request, response); });
    http_->set_logger(
        [this](const httplib::Request& request, const httplib::Response& response) { logRequest(request, response); });
    http_->set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty())
            answerProblem(response, problemOfStatus(response.status));
    });
    http_->set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        answerProblem(response, Problem::Internal);
    });
    addRoutes();
}

CatalogueServer::~CatalogueServer()
{
    if (!scratchFolder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(scratchFolder_, ignored);
    }
}

bool CatalogueServer::bind(std::string& error)
{
    if (!http_->is_valid()) {
        error = "cannot load [listen] cert_file " + settings_.listen.certFile + " and key_file "
                + settings_.listen.keyFile;
        return false;
    }
    if (scratchFolder_.empty()) {
        error = "cannot make a scratch folder in " + std::filesystem::temp_directory_path().string();
        return false;
    }
    const ListenSettings& listen = settings_.listen;
    if (listen.port == 0) {
        const int port = http_->bind_to_any_port(listen.address);
        boundPort_ = port > 0 ? static_cast<std::uint32_t>(port) : 0;
    } else if (http_->bind_to_port(listen.address, static_cast<int>(listen.port))) {
        boundPort_ = listen.port;
    }
    if (boundPort_ == 0)
        error = "cannot listen on " + listen.address + " port " + std::to_string(listen.port);
    return boundPort_ != 0;
}

bool CatalogueServer::run()
{
    tidier_ = std::thread([this] { tidyWhileRunning(); });
    const bool served = http_->listen_after_bind();
    {
        std::lock_guard lock(tidierMutex_);
        stopping_ = true;
    }
    tidierWake_.notify_all();
    tidier_.join();
    return served;
}

void CatalogueServer::stop()
{
    http_->stop();
}

void CatalogueServer::tidyWhileRunning()
{
    std::unique_lock lock(tidierMutex_);
    while (!tidierWake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
        lock.unlock();
        cores_.closeIdleStores(storeIdleTime);
        lock.lock();
    }
}

void CatalogueServer::addRoutes()
{
    http_->Get("/healthz", [this](const auto& q, auto& r) { onHealth(q, r); });
    http_->Get("/metrics", [this](const auto& q, auto& r) { onMetrics(q, r); });
    http_->Get("/v1/seeds", [this](const auto& q, auto& r) { onList(q, r); });
    http_->Get("/v1/seed-changes", [this](const auto& q, auto& r) { onChanges(q, r); });
    http_->Get(R"(/v1/seeds/([^/]+))", [this](const auto& q, auto& r) { onLookup(q, r); });
    http_->Get(R"(/v1/seeds/([^/]+)/file)", [this](const auto& q, auto& r) { onDownload(q, r); });
    http_->Get(R"(/v1/seeds/([^/]+)/torrent)", [this](const auto& q, auto& r) { onContents(q, r); });
    http_->Post("/v1/seeds", [this](const httplib::Request& q, httplib::Response& r) { onPublish(q, r); });
    http_->Post("/v1/accounts", [this](const httplib::Request& q, httplib::Response& r) { onRegister(q, r); });
    http_->Post("/v1/sessions", [this](const httplib::Request& q, httplib::Response& r) { onLogIn(q, r); });
    http_->Delete("/v1/sessions/current", [this](const httplib::Request& q, httplib::Response& r) { onLogOut(q, r); });
}

// Runs before the body is read and before any handler: the queue's refusals and the rates
// per address.
httplib::Server::HandlerResponse CatalogueServer::atEdge(const httplib::Request& request,
                                                         httplib::Response& response)
{
    current = RequestContext{Clock::now(), routeOf(request), {}};
    if (BoundedTaskQueue::refusing()) {
        answerProblem(response, Problem::Busy);
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    }
    const std::string address = clientAddress(request.remote_addr, request.get_header_value("X-Forwarded-For"),
                                               settings_.limits.trustedProxies);
    const LimitSettings& limits = settings_.limits;
    const RateLimit* limit = current.route == "register" ? &limits.registration
                             : current.route == "login"  ? &limits.logIn
                             : current.route == "publish" ? &limits.publish
                             : current.route == "download" || current.route == "contents" ? &limits.download
                                                          : nullptr;
    if (limit && !rates_.admit(current.route + "|address|" + address, limit->perAddress)) {
        answerProblem(response, Problem::TooManyRequests);
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

bool CatalogueServer::admitted(Action action, const std::string& account)
{
    const LimitSettings& limits = settings_.limits;
    switch (action) {
    case Action::Register:
        return rates_.admit("register|account|" + account, limits.registration.perAccount);
    case Action::LogIn:
        return rates_.admit("login|account|" + account, limits.logIn.perAccount);
    case Action::Publish:
        return rates_.admit("publish|account|" + account, limits.publish.perAccount);
    case Action::Download:
        return rates_.admit("download|account|" + account, limits.download.perAccount);
    }
    return true;
}

// One line per request; the user's name is the only thing of the caller's that it holds.
void CatalogueServer::logRequest(const httplib::Request& request, const httplib::Response& response)
{
    const double seconds = std::chrono::duration<double>(Clock::now() - current.start).count();
    metrics_.record(current.route, response.status, seconds);
    std::string user;
    for (const char c : current.user)   // a name is GBK: shown as hex beyond printable ASCII
        if (c >= 0x21 && c <= 0x7E && c != '"' && c != '\\')
            user += c;
        else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            user += hex;
        }
    std::fprintf(stderr, "request method=%s route=%s status=%d ms=%.1f user=\"%s\"\n",
                 request.method.size() <= 8 ? request.method.c_str() : "?", current.route.c_str(),
                 response.status, seconds * 1000.0, user.c_str());
}

std::optional<std::string> CatalogueServer::sessionUser(const httplib::Request& request, WorkerCore& core,
                                                        httplib::Response& response)
{
    const auto token = decodeBearer(request.get_header_value("Authorization"));
    if (!token) {
        answerProblem(response, Problem::SessionExpired);
        return std::nullopt;
    }
    if (!core.readyDatabase()) {
        answerProblem(response, Problem::Unavailable);
        return std::nullopt;
    }
    SessionUser user;
    core.read([&] {
        user = SessionTokens(core.session.db, settings_.limits).check(*token);
        return user.check != SessionCheck::Unavailable;
    });
    if (user.check != SessionCheck::Valid) {
        answerProblem(response, user.check == SessionCheck::Unavailable ? Problem::Unavailable
                                                                         : Problem::SessionExpired);
        return std::nullopt;
    }
    current.user = user.userName;
    return user.userName;
}

void CatalogueServer::onHealth(const httplib::Request&, httplib::Response& response)
{
    auto core = cores_.take();
    bool database = core->readyDatabase() && core->session.db.execute("select 1 as `up`");
    if (database)
        core->session.db.storeResult();
    // A fresh log-in proves the store is there now, not when the connection was made.
    const bool store = core->store.connectStore();
    // A load balancer asks every few seconds: its check holds no store session between asks.
    core->store.disconnectStore();
    response.status = database && store ? 200 : 503;
    response.set_content(std::string("database ") + (database ? "up" : "down") + "\nstore "
                             + (store ? "up" : "down") + "\n",
                         "text/plain");
}

void CatalogueServer::onMetrics(const httplib::Request&, httplib::Response& response)
{
    std::int64_t sessions = -1;
    {
        auto core = cores_.take();
        if (core->readyDatabase())
            sessions = SessionTokens(core->session.db, settings_.limits).countOpen();
    }
    response.set_content(metrics_.text(sessions), "text/plain; version=0.0.4");
}

namespace {

// The body as gzip when the client takes it and zlib manages.
void answerMaybeCompressed(const httplib::Request& request, httplib::Response& response, std::string body)
{
    if (request.get_header_value("Accept-Encoding").find("gzip") == std::string::npos)
        return answer(response, 200, body);
    // Compressed piece by piece as it is sent: the client reads the first rows while the last
    // are still being compressed.
    struct Sending {
        std::string body;
        std::size_t at = 0;
        GzipWriter gzip;
    };
    auto sending = std::make_shared<Sending>();
    sending->body = std::move(body);
    response.status = 200;
    response.set_header("Content-Encoding", "gzip");
    response.set_chunked_content_provider(protobufType, [sending](std::size_t, httplib::DataSink& sink) {
        constexpr std::size_t pieceBytes = 256 * 1024;
        const std::string_view piece = std::string_view(sending->body).substr(sending->at, pieceBytes);
        sending->at += piece.size();
        const bool last = sending->at == sending->body.size();
        std::string out;
        if (!sending->gzip.write(piece, last, out) || (!out.empty() && !sink.write(out.data(), out.size())))
            return false;
        if (last)
            sink.done();
        return true;
    });
}

// Marks a listing about to be sent as cacheable; true when the caller's copy is current and
// 304 is the whole answer.
bool validated(const httplib::Request& request, httplib::Response& response, const std::string& tag,
               const std::string& cacheControl)
{
    response.set_header("ETag", tag);
    response.set_header("Cache-Control", cacheControl);
    response.set_header("Vary", "Accept-Encoding");
    if (!tagMatches(request.get_header_value("If-None-Match"), tag))
        return false;
    response.status = 304;
    return true;
}

// A listing sent while it is read: the core, and the snapshot the feed's position was read in,
// stay with the answer until its last byte is out.
struct StreamedListing {
    explicit StreamedListing(CorePool& pool)
        : core(pool.take())
    {
    }

    CorePool::Lease core;
    std::optional<FeedSnapshot> snapshot;   // ends before the core goes back
    FeedPosition position;
};

// Rows read before they are encoded and sent: the first bytes leave early, and a piece of this
// size costs nothing to frame or compress apart.
constexpr std::size_t rowsPerStreamedPiece = 4 * rowsPerBatch;

// How the streamed listing is compressed: zstd where the client takes it, else gzip, else not.
enum class ListingEncoding { Identity, Gzip, Zstd };

ListingEncoding listingEncodingFor(const httplib::Request& request)
{
    const std::string accepted = request.get_header_value("Accept-Encoding");
    if (accepted.find("zstd") != std::string::npos)
        return ListingEncoding::Zstd;
    return accepted.find("gzip") != std::string::npos ? ListingEncoding::Gzip : ListingEncoding::Identity;
}

// Sends the rows in SeedBatches as the database hands them over, compressed as the client
// takes it. A listing that breaks off cuts the answer, which the client refuses as a whole.
void streamListing(std::shared_ptr<StreamedListing> listing, ListingEncoding encoding, httplib::Response& response)
{
    response.status = 200;
    if (encoding != ListingEncoding::Identity)
        response.set_header("Content-Encoding", encoding == ListingEncoding::Zstd ? "zstd" : "gzip");
    response.set_chunked_content_provider(protobufType, [listing, encoding](std::size_t, httplib::DataSink& sink) {
        GzipWriter gzip;
        ZstdWriter zstd;
        std::string out;
        const auto send = [&](std::string_view piece, bool last) {
            out.clear();
            const bool compressed = encoding == ListingEncoding::Identity ? (out.assign(piece), true)
                                    : encoding == ListingEncoding::Zstd   ? zstd.write(piece, last, out)
                                                                          : gzip.write(piece, last, out);
            return compressed && (out.empty() || sink.write(out.data(), out.size()));
        };
        const FeedPosition& position = listing->position;
        bool positionSent = false;
        const bool listed = SeedCatalogue(listing->core->session.db)
                                .listSeedsInBatches(rowsPerStreamedPiece, [&](SeedRows& rows) {
                                    // Only the first batch says where the listing stands.
                                    const std::string piece = positionSent
                                        ? encodeSeedBatches(rows)
                                        : encodeSeedBatches(rows, position.sequence, position.epoch);
                                    positionSent = true;
                                    return send(piece, false);
                                });
        if (!listed || (!positionSent && !send(encodeSeedBatches({}, position.sequence, position.epoch), false))
            || !send({}, true))
            return false;
        sink.done();
        return true;
    });
}

} // namespace

void CatalogueServer::onList(const httplib::Request& request, httplib::Response& response)
{
    auto listing = std::make_shared<StreamedListing>(cores_);
    WorkerCore& core = *listing->core;
    if (!core.readyDatabase())
        return answerProblem(response, Problem::Unavailable);
    DbGateway& db = core.session.db;
    // The listing and the feed's number it stands at come from one state of the catalogue.
    const bool positioned = core.read([&] {
        listing->snapshot.reset();
        listing->snapshot.emplace(db);
        const auto read = listing->snapshot->isOpen() ? readFeedPosition(db) : std::nullopt;
        if (read)
            listing->position = *read;
        return read.has_value();
    });
    if (!positioned)
        return answerProblem(response, Problem::Unavailable);
    const FeedPosition& position = listing->position;
    if (position.present) {
        // A cache may serve the listing for its lifetime, then ask again; a cache's current
        // copy needs no listing, as the feed's number says.
        if (validated(request, response, feedTag(position),
                      "public, max-age=" + std::to_string(settings_.listing.cacheSeconds)))
            return;
        return streamListing(listing, listingEncodingFor(request), response);
    }
    // Without a feed the validator is the listing's bytes, so the whole listing is read first.
    SeedRows rows;
    if (!core.read([&] {
            rows = SeedCatalogue(db).listSeeds();
            return !rows.empty() || !databaseFailed(db);
        }))
        return answerProblem(response, Problem::Unavailable);
    listing.reset();   // the core goes back before the encoding
    std::string body = encodeSeedBatches(rows);
    rows.clear();
    // Any cache may keep it, but must ask again each time.
    if (validated(request, response, listingTag(body), "public, no-cache"))
        return;
    answerMaybeCompressed(request, response, std::move(body));
}

void CatalogueServer::onChanges(const httplib::Request& request, httplib::Response& response)
{
    const auto query = decodeFeedQuery(request.get_param_value("since"), request.get_param_value("feed"));
    if (!query)
        return answerProblem(response, Problem::BadRequest);
    wire::SeedChanges changes;
    {
        auto core = cores_.take();
        if (!core->readyDatabase())
            return answerProblem(response, Problem::Unavailable);
        trimChangeLogNow(core->session.db);
        switch (readChanges(core->session.db, query->since, query->feed, changes)) {
        case ChangesRead::Read:
            break;
        case ChangesRead::Gone:
            return answerProblem(response, Problem::FeedGone);
        case ChangesRead::Failed:
            return answerProblem(response, Problem::Unavailable);
        }
    }
    response.set_header("Cache-Control", "no-cache");
    response.set_header("Vary", "Accept-Encoding");
    answerMaybeCompressed(request, response, changes.SerializeAsString());
}

// At most once a minute, whichever request comes first; a failed trim waits for the next.
void CatalogueServer::trimChangeLogNow(DbGateway& db)
{
    const auto minute = std::chrono::duration_cast<std::chrono::minutes>(Clock::now().time_since_epoch()).count();
    std::int64_t last = lastTrimMinute_.load();
    if (last == minute || !lastTrimMinute_.compare_exchange_strong(last, minute))
        return;
    trimChanges(db, settings_.listing.changeLogHours);
}

void CatalogueServer::onLookup(const httplib::Request& request, httplib::Response& response)
{
    const auto id = decodeSeedId(request.matches[1].str());
    if (!id)
        return answerProblem(response, Problem::NotFound);
    auto core = cores_.take();
    if (!core->readyDatabase())
        return answerProblem(response, Problem::Unavailable);
    SeedLookup lookup;
    if (!core->read([&] { return lookUp(*core, *id, lookup); }))
        return answerProblem(response, Problem::Unavailable);
    if (!lookup.found)
        return answerProblem(response, Problem::NotFound);
    wire::SeedLookupReply reply;
    reply.set_file_name(lookup.fileName);
    reply.set_download_count(lookup.downloadCount);
    reply.set_description(lookup.description);
    answer(response, 200, reply.SerializeAsString());
}

void CatalogueServer::onDownload(const httplib::Request& request, httplib::Response& response)
{
    const auto id = decodeSeedId(request.matches[1].str());
    const auto key = decodeDownloadKey(request.get_header_value("Idempotency-Key"));
    if (!key)
        return answerProblem(response, Problem::BadRequest);
    const auto counted = std::make_shared<bool>(false);
    SeedFileCache::Bytes body;
    {
        auto core = cores_.take();
        const auto user = sessionUser(request, *core, response);
        if (!user)
            return;
        if (!admitted(Action::Download, *user))
            return answerProblem(response, Problem::TooManyRequests);
        if (!id)
            return answerProblem(response, Problem::NotFound);
        body = lookedUpFile(*core, *id, response);
        if (!body)
            return;
    }
    // The download counts just before its last byte goes out: only a download that got that
    // far counts, and a client that has the whole file sees its count, as in the direct mode.
    // With a key the count is made once per key, and a count that fails cuts the reply short,
    // so that the client asks again under the same key.
    const auto countOnce = [this, id = *id, key = *key, counted] {
        if (std::exchange(*counted, true))
            return true;
        auto core = cores_.take();
        if (!core->readyDatabase())
            return key.empty();
        // Never repeated: an update whose answer was lost may have counted already.
        if (key.empty()) {
            SeedCatalogue(core->session.db).countDownload(id);
            return true;
        }
        return DownloadCounts(core->session.db).countOnce(key, id);
    };
    response.set_content_provider(
        body->size(), "application/x-bittorrent",
        [body, countOnce](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::size_t piece = std::min<std::size_t>(length, 64 * 1024);
            if (offset + piece < body->size())
                return sink.write(body->data() + offset, piece);
            if (piece > 1 && !sink.write(body->data() + offset, piece - 1))
                return false;
            if (!countOnce())
                return false;
            return sink.write(body->data() + offset + piece - 1, 1);
        },
        [body, countOnce](bool success) {
            if (success && body->empty())
                countOnce();
        });
}

// The same file, to show what it holds: no session, and nothing counted.
void CatalogueServer::onContents(const httplib::Request& request, httplib::Response& response)
{
    const auto id = decodeSeedId(request.matches[1].str());
    if (!id)
        return answerProblem(response, Problem::NotFound);
    SeedFileCache::Bytes body;
    {
        auto core = cores_.take();
        body = lookedUpFile(*core, *id, response);
        if (!body)
            return;
    }
    response.set_content_provider(
        body->size(), "application/x-bittorrent",
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(body->data() + offset, std::min<std::size_t>(length, 64 * 1024));
        });
}

// The seed file of the row with this ID, or a problem answered.
SeedFileCache::Bytes CatalogueServer::lookedUpFile(WorkerCore& core, const GbkText& id,
                                                   httplib::Response& response)
{
    SeedLookup lookup;
    if (!core.read([&] { return lookUp(core, id, lookup); })) {
        answerProblem(response, Problem::Unavailable);
        return {};
    }
    if (!lookup.found || !SeedFileStore::isSeedName(lookup.fileName)) {
        answerProblem(response, Problem::NotFound);
        return {};
    }
    SeedFileCache::Bytes body = seedFile(core, lookup.fileName);
    if (!body)
        answerProblem(response, Problem::Unavailable);
    return body;
}

SeedFileCache::Bytes CatalogueServer::seedFile(WorkerCore& core, const GbkText& name)
{
    if (auto cached = seedFiles_.find(name))
        return cached;
    // A shared /dev/shm or /tmp may be swept by others while the service runs: made again.
    ::mkdir(scratchFolder_.c_str(), 0700);
    const std::string path = scratchFolder_ + "/download-" + randomHex(8);
    // A kept connection may have died with a restart of the store: once more from a fresh log-in.
    const bool wasConnected = core.store.isConnected();
    bool fetched = core.readyStore() && core.store.downloadSeedFile(name, path) == TransferOutcome::Done;
    if (!fetched && wasConnected) {
        core.store.disconnectStore();
        fetched = core.readyStore() && core.store.downloadSeedFile(name, path) == TransferOutcome::Done;
    }
    if (!fetched) {
        core.store.disconnectStore();   // the next request starts from a fresh log-in
        std::remove(path.c_str());
        return nullptr;
    }
    std::ifstream file(path, std::ios::binary);
    auto bytes = std::make_shared<const std::string>(std::istreambuf_iterator<char>(file),
                                                     std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    seedFiles_.keep(name, bytes);
    return bytes;
}

void CatalogueServer::onPublish(const httplib::Request& request, httplib::Response& response)
{
    auto core = cores_.take();
    const auto user = sessionUser(request, *core, response);
    if (!user)
        return;
    if (!admitted(Action::Publish, *user))
        return answerProblem(response, Problem::TooManyRequests);
    const auto sent = decodePublish(request.body);
    if (!sent)
        return answerProblem(response, Problem::BadRequest);
    if (sent->title().empty() || sent->description().empty() || sent->file_name().empty())
        return answerProblem(response, Problem::EmptyField);
    const GbkText name = bareName(sent->file_name());
    if (!SeedFileStore::isSeedName(name))
        return answerProblem(response, Problem::BadName);
    const std::int32_t sizeKb = SeedCatalogue::seedSizeKb(sent->content().size());
    if (sizeKb > SeedCatalogue::maxSeedSizeKb)
        return answerProblem(response, Problem::TooLarge);
    const std::optional<TorrentInfo> torrent = readTorrent(sent->content());
    if (!torrent)
        return answerProblem(response, Problem::NotTorrent);

    // A request id makes the publish safe to retry: a retry of one that went through is
    // answered as the first was, and one that stored the file but not the row finishes it.
    const std::string& requestId = sent->request_id();
    if (!requestId.empty() && requestId.size() != PublishRequests::requestIdBytes)
        return answerProblem(response, Problem::BadRequest);
    if (!core->readyDatabase())
        return answerProblem(response, Problem::Unavailable);
    PublishRequests requests(core->session.db);
    PublishClaim claim;
    const ClaimLookup earlier = requestId.empty() ? ClaimLookup::None : requests.find(requestId, claim);
    if (earlier == ClaimLookup::Unavailable)
        return answerProblem(response, Problem::Unavailable);
    // The facts follow the stored file: a claimed publish kept them at its first attempt.
    SeedFacts facts(core->session.db);
    if (earlier == ClaimLookup::Found) {
        if (claim.userName != *user || claim.fileName != name)
            return answerProblem(response, Problem::BadRequest);
        const std::optional<bool> done = requests.published(name);
        if (!done)
            return answerProblem(response, Problem::Unavailable);
        if (*done)
            return answerPublished(response, claim.sizeKb);
    } else {
        const MemoryFile memory(sent->content());
        if (!memory.isOpen())
            return answerProblem(response, Problem::Internal);
        if (!core->readyStore())
            return answerProblem(response, Problem::Unavailable);
        bool keptNow = true;
        switch (facts.keep(name, *torrent)) {
        case FactsKept::Kept:
            break;
        case FactsKept::AlreadyPublished:
            // A retry of a publish cut off before its claim finds the facts it kept itself.
            if (requestId.empty() || !facts.heldFor(name, *torrent))
                return answerProblem(response, Problem::AlreadyPublished);
            keptNow = false;
            break;
        case FactsKept::Failed:
            return answerProblem(response, Problem::Unavailable);
        }
        const TransferOutcome outcome = core->store.uploadSeedFile(LocalSeedFile(memory.path()), name);
        if (outcome != TransferOutcome::Done && keptNow)
            facts.forget(*torrent);
        if (outcome == TransferOutcome::NameTaken)
            return answerProblem(response, Problem::NameTaken);
        if (outcome != TransferOutcome::Done) {
            core->store.disconnectStore();
            return answerProblem(response, Problem::Unavailable);
        }
        if (!requestId.empty() && !requests.add(requestId, {*user, name, sizeKb})) {
            if (keptNow)
                facts.forget(*torrent);
            return answerProblem(response, Problem::Unavailable);
        }
    }
    if (!SeedCatalogue(core->session.db).publishSeed(*user, name, sent->title(), sizeKb, sent->description())) {
        // Without a request id nothing can finish this publish, so its facts go.
        if (requestId.empty()) {
            facts.forget(*torrent);
            return answerProblem(response, Problem::PublishFailed);
        }
        return answerProblem(response, Problem::Unavailable);
    }
    answerPublished(response, sizeKb);
}

void CatalogueServer::onRegister(const httplib::Request& request, httplib::Response& response)
{
    const auto sent = decodeRegistration(request.body);
    if (!sent)
        return answerProblem(response, Problem::BadRequest);
    if (!admitted(Action::Register, sent->account()))
        return answerProblem(response, Problem::TooManyRequests);
    const RegistrationCheck check = AccountService::checkRegistration(
        sent->account(), sent->password(), sent->password_again(), sent->qq(), sent->tel());
    if (check != RegistrationCheck::Ok)
        return answerProblem(response, registrationProblem(check));
    auto core = cores_.take();
    if (!core->readyDatabase())
        return answerProblem(response, Problem::Unavailable);
    AccountService accounts(core->session);
    if (!accounts.registerAccount(sent->account(), sent->password(), sent->qq(), sent->tel()))
        return answerProblem(response, core->session.db.errorNumber() == ER_DUP_ENTRY ? Problem::AccountTaken
                                                                                     : Problem::Unavailable);
    current.user = sent->account();
    response.status = 201;
}

void CatalogueServer::onLogIn(const httplib::Request& request, httplib::Response& response)
{
    const auto sent = decodeLogIn(request.body);
    if (!sent)
        return answerProblem(response, Problem::BadRequest);
    const std::string address = clientAddress(request.remote_addr, request.get_header_value("X-Forwarded-For"),
                                               settings_.limits.trustedProxies);
    if (const auto wait = logIns_.wait(sent->account(), address); wait > LoginThrottle::Clock::duration::zero()) {
        answerProblem(response, Problem::TooManyRequests);
        response.headers.erase("Retry-After");
        response.set_header("Retry-After", std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count()));
        return;
    }
    auto core = cores_.take();
    if (!core->readyDatabase())
        return answerProblem(response, Problem::Unavailable);
    ClientSession& session = core->session;
    AccountService accounts(session);
    LoginResult result = LoginResult::WrongCredentials;
    core->read([&] {
        result = accounts.logIn(sent->account(), sent->password());
        return result != LoginResult::WrongCredentials || !databaseFailed(session.db);
    });
    if (result == LoginResult::EmptyField)
        return answerProblem(response, Problem::EmptyField);
    if (result != LoginResult::LoggedIn && databaseFailed(session.db))
        return answerProblem(response, Problem::Unavailable);
    if (result != LoginResult::LoggedIn) {
        logIns_.failed(sent->account(), address);
        return answerProblem(response, Problem::WrongCredentials);
    }
    logIns_.succeeded(sent->account(), address);
    // The worker's session serves everyone: who is logged in lives only in the token.
    session.loggedIn = false;
    accounts.upgradeLegacyPassword(sent->account(), sent->password());
    const auto token = SessionTokens(session.db, settings_.limits).open(session.userName);
    if (!token)
        return answerProblem(response, Problem::Unavailable);
    current.user = session.userName;
    wire::LoginReply reply;
    reply.set_token(*token);
    reply.set_user_name(session.userName);
    reply.set_points(session.points);
    reply.set_idle_expiry_seconds(settings_.limits.sessionIdleSeconds);
    response.set_header("Cache-Control", "no-store");
    answer(response, 200, reply.SerializeAsString());
}

void CatalogueServer::onLogOut(const httplib::Request& request, httplib::Response& response)
{
    const auto token = decodeBearer(request.get_header_value("Authorization"));
    if (!token)
        return answerProblem(response, Problem::SessionExpired);
    auto core = cores_.take();
    if (!core->readyDatabase() || !SessionTokens(core->session.db, settings_.limits).close(*token))
        return answerProblem(response, Problem::Unavailable);
    response.status = 204;
}

} // namespace farrowlind::service
