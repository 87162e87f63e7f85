#include "server/catalogue_server.h"

#include "core/hex_text.h"
#include "core/seed_catalogue.h"
#include "core/seed_file_store.h"
#include "server/catalogue_memory.h"
#include "server/change_feed.h"
#include "server/community_routes.h"
#include "server/community_store.h"
#include "server/connection_edge.h"
#include "server/download_counts.h"
#include "server/listing_spool.h"
#include "server/publish_workflow.h"
#include "server/reply_encoding.h"
#include "server/request_decoding.h"
#include "server/seed_listing.h"
#include "server/session_tokens.h"
#include "server/web_routes.h"

#include "catalogue.pb.h"

#include <mysqld_error.h>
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
// Health logs in to the store at most this often; requests that use the store tell it between.
constexpr std::chrono::seconds storeHealthFreshFor{5};
constexpr unsigned keptAliveRequests = 100;
// Full listings read from the database at once, whoever waits for them.
constexpr unsigned listingReaders = 2;

// What the edge learnt about the request being served on this thread, for its log line.
struct RequestContext {
    Clock::time_point start;
    std::string route = "other";
    std::string user;
    std::string address;   // as the rates count it
    ReplyEncoding encoding = ReplyEncoding::Identity;
    std::int64_t retryAfterSeconds = 1;   // for a refused log-in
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
    // Thanks, reports, user pages and moderation, from either face.
    if (const std::string community = communityRouteOf(method, path); !community.empty())
        return community;
    if (path.rfind("/v1/seeds/", 0) == 0)
        return path.ends_with("/file") ? "download" : path.ends_with("/torrent") ? "contents" : "lookup";
    if (path == "/v1/accounts")
        return "register";
    if (path == "/v1/sessions")
        return "login";
    if (path == "/v1/sessions/current")
        return "logout";
    // The web's routes that act share the rates of the program's: one bucket per address and account.
    if (const std::string web = webRouteOf(method, path); !web.empty())
        return web;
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

// httplib's request processing, fed one request at a time by the edge.
class CatalogueServer::RequestProcessor : public httplib::Server {
public:
    RequestProcessor()
    {
        // The library stops writing replies when it thinks its own socket closed; it has none.
        svr_sock_ = 0;
    }
    bool serveOne(httplib::Stream& stream, bool closeAfter, bool& closed,
                  const std::function<void(httplib::Request&)>& headRead)
    {
        return process_request(stream, closeAfter, closed, headRead);
    }
};


CatalogueServer::CatalogueServer(ServerSettings settings)
    : settings_(std::move(settings))
    , cores_(settings_.database, settings_.ftp, settings_.limits.connections)
    , admission_(settings_.limits)
    , seedFiles_(seedCacheBytes, seedCacheLifetime)
    , scratchFolder_(scratchFolderMade())
    , http_(std::make_unique<RequestProcessor>())
    , edge_(std::make_unique<ConnectionEdge>(admission_.connectionLimits(keptAliveRequests),
                                             [this](EdgeStream& stream, bool closeAfter, bool& closed) {
                                                 return serveRequest(stream, closeAfter, closed);
                                             }))
    , listings_(std::make_unique<ListingSpools>(cores_, listingReaders))
    , storeHealth_(storeHealthFreshFor)
    , memory_(std::make_unique<CatalogueMemory>(settings_.database))
{
    const LimitSettings& limits = settings_.limits;
    http_->set_payload_max_length(limits.maxBodyBytes);
    http_->set_keep_alive_timeout(limits.idleTimeoutSeconds);
    http_->set_keep_alive_max_count(keptAliveRequests);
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
    WebServiceParts& parts = *this;
    web_ = std::make_unique<WebRoutes>(parts, *memory_);
    web_->addRoutes(*http_);
    community_ = std::make_unique<CommunityRoutes>(parts, *web_);
    community_->addRoutes(*http_);
}

// One request on a connection the edge handed over.
bool CatalogueServer::serveRequest(EdgeStream& stream, bool closeAfter, bool& closed)
{
    // A request refused before routing is logged as itself, not as the one before it.
    current = RequestContext{};
    current.start = Clock::now();
    return http_->serveOne(stream, closeAfter, closed, [&stream](httplib::Request& request) {
        stream.headRead();
        // The service sends no part of a reply: a Range neither cuts a body nor skips a count.
        request.ranges.clear();
        // Replies are compressed in one place, ours; and no body is taken compressed, so that
        // the body's limit is the limit of what is kept.
        current.encoding = replyEncodingFor(request.get_header_value("Accept-Encoding"));
        request.headers.erase("Accept-Encoding");
        request.headers.erase("Content-Encoding");
    });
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
    const ListenSettings& listen = settings_.listen;
    if (!listen.certFile.empty() && !edge_->useTls(listen.certFile, listen.keyFile, error))
        return false;
    if (scratchFolder_.empty()) {
        error = "cannot make a scratch folder in " + std::filesystem::temp_directory_path().string();
        return false;
    }
    if (!edge_->bind(listen.address, listen.port, error))
        return false;
    boundPort_ = edge_->port();
    return true;
}

bool CatalogueServer::run()
{
    memory_->start();
    tidier_ = std::thread([this] { tidyWhileRunning(); });
    const bool served = edge_->run();
    {
        std::lock_guard lock(tidierMutex_);
        stopping_ = true;
    }
    tidierWake_.notify_all();
    tidier_.join();
    memory_->stop();
    return served;
}

void CatalogueServer::stop()
{
    edge_->stop();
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
    current.route = routeOf(request);
    switch (admission_.admit(current.route, request.headers.size(), request.remote_addr,
                             request.get_header_value("X-Forwarded-For"), current.address)) {
    case RequestAdmission::Verdict::Admitted:
        return httplib::Server::HandlerResponse::Unhandled;
    case RequestAdmission::Verdict::HeadTooLarge:
        answerProblem(response, Problem::HeadTooLarge);
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    case RequestAdmission::Verdict::TooManyRequests:
        break;
    }
    answerProblem(response, Problem::TooManyRequests);
    return httplib::Server::HandlerResponse::Handled;
}

bool CatalogueServer::admitted(Action action, const std::string& account)
{
    return admission_.admitAccount(action, account);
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
    Problem problem = Problem::SessionExpired;
    auto user = userOfToken(decodeBearer(request.get_header_value("Authorization")), core, problem);
    if (!user)
        answerProblem(response, problem);
    return user;
}

std::optional<GbkText> CatalogueServer::userOfToken(const std::optional<Token>& token, WorkerCore& core,
                                                    Problem& problem)
{
    problem = Problem::SessionExpired;
    if (!token)
        return std::nullopt;
    if (!core.readyDatabase()) {
        problem = Problem::Unavailable;
        return std::nullopt;
    }
    SessionUser user;
    core.read([&] {
        user = SessionTokens(core.session.db, settings_.limits).check(*token);
        return user.check != SessionCheck::Unavailable;
    });
    if (user.check != SessionCheck::Valid) {
        if (user.check == SessionCheck::Unavailable)
            problem = Problem::Unavailable;
        return std::nullopt;
    }
    current.user = user.userName;
    return user.userName;
}

void CatalogueServer::onHealth(const httplib::Request&, httplib::Response& response)
{
    bool database = false;
    {
        auto core = cores_.take();
        database = core->readyDatabase() && core->session.db.execute("select 1 as `up`");
        if (database)
            core->session.db.storeResult();
    }
    // A load balancer asks every few seconds, and anyone may ask: the store hears a log-in of
    // health's own at most once in a while, and none while requests reach it anyway.
    const bool store = storeHealth_.isUp([this] {
        auto core = cores_.take();
        const bool up = core->store.connectStore();
        core->store.disconnectStore();
        return up;
    });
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

// Every compressed reply goes out here, in the encoding the request's edge chose: piece by
// piece, so that the client reads the first bytes while the last are still being compressed.
void answerEncoded(httplib::Response& response, std::string body)
{
    if (current.encoding == ReplyEncoding::Identity)
        return answer(response, 200, body);
    struct Sending {
        std::string body;
        std::size_t at = 0;
        ReplyCompressor compressor;
    };
    auto sending = std::make_shared<Sending>(Sending{std::move(body), 0, ReplyCompressor(current.encoding)});
    response.status = 200;
    response.set_header("Content-Encoding", contentCodingOf(current.encoding));
    response.set_chunked_content_provider(protobufType, [sending](std::size_t, httplib::DataSink& sink) {
        constexpr std::size_t pieceBytes = 256 * 1024;
        const std::string_view piece = std::string_view(sending->body).substr(sending->at, pieceBytes);
        sending->at += piece.size();
        const bool last = sending->at == sending->body.size();
        std::string out;
        if (!sending->compressor.write(piece, last, out) || (!out.empty() && !sink.write(out.data(), out.size())))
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

// Sends a spooled listing as it grows; the pass to send it is held until the last byte.
void sendSpool(std::shared_ptr<ListingSpool> spool, std::shared_ptr<void> pass, httplib::Response& response)
{
    response.status = 200;
    if (spool->encoding != ReplyEncoding::Identity)
        response.set_header("Content-Encoding", contentCodingOf(spool->encoding));
    response.set_chunked_content_provider(
        protobufType, [spool, pass, next = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
            std::string_view piece;
            switch (spool->piece(next, piece)) {
            case ListingSpool::Next::Piece:
                ++next;
                return sink.write(piece.data(), piece.size());
            case ListingSpool::Next::End:
                sink.done();
                return true;
            case ListingSpool::Next::Failed:
                break;
            }
            // A listing that broke off cuts the answer, which the client refuses as a whole.
            return false;
        });
}

} // namespace

void CatalogueServer::onList(const httplib::Request& request, httplib::Response& response)
{
    std::optional<FeedPosition> position;
    {
        auto core = cores_.take();
        if (!core->readyDatabase()
            || !core->read([&] { return (position = readFeedPosition(core->session.db)).has_value(); }))
            return answerProblem(response, Problem::Unavailable);
    }
    if (!position->present)
        return listWithoutFeed(request, response);
    // A cache may serve the listing for its lifetime, then ask again; a cache's current copy
    // needs no listing, as the feed's number says.
    if (validated(request, response, feedTag(*position),
                  "public, max-age=" + std::to_string(settings_.listing.cacheSeconds)))
        return;
    auto pass = admission_.enterListing(current.address);
    if (!pass)
        return answerProblem(response, Problem::TooManyRequests);
    auto spool = listings_->spoolAt(*position, current.encoding);
    const auto spooled = spool->position();
    if (!spooled)
        return answerProblem(response, Problem::Unavailable);
    // A read begun a moment later stands where it read, and says so.
    response.headers.erase("ETag");
    response.set_header("ETag", feedTag(*spooled));
    sendSpool(std::move(spool), std::move(pass), response);
}

// A catalogue without the feed: the validator is the listing's bytes, so the whole listing is
// read first, and the core goes back before anything is sent.
void CatalogueServer::listWithoutFeed(const httplib::Request& request, httplib::Response& response)
{
    SeedRows rows;
    {
        auto core = cores_.take();
        DbGateway& db = core->session.db;
        if (!core->readyDatabase() || !core->read([&] {
                rows = SeedCatalogue(db).listSeeds();
                return !rows.empty() || !databaseFailed(db);
            }))
            return answerProblem(response, Problem::Unavailable);
    }
    std::string body = encodeSeedBatches(rows);
    rows.clear();
    // Any cache may keep it, but must ask again each time.
    if (validated(request, response, listingTag(body), "public, no-cache"))
        return;
    answerEncoded(response, std::move(body));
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
    answerEncoded(response, changes.SerializeAsString());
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
    SeedFileCache::Bytes body;
    std::string userName;
    {
        auto core = cores_.take();
        const auto user = sessionUser(request, *core, response);
        if (!user)
            return;
        userName = *user;
        if (!admitted(Action::Download, *user))
            return answerProblem(response, Problem::TooManyRequests);
        if (!id)
            return answerProblem(response, Problem::NotFound);
        body = lookedUpFile(*core, *id, response);
        if (!body)
            return;
    }
    sendCountedDownload(response, std::move(body), *id, *key, userName, "application/x-bittorrent");
}

// The download counts once the client's side has taken every byte but the last, and before
// that one goes out: a client that broke off earlier counts nothing, and a client that has the
// whole file sees its count, as in the direct mode. With a key the count is made once per key,
// and a count that fails cuts the reply short, so that the client asks again under the same key.
void CatalogueServer::sendCountedDownload(httplib::Response& response, SeedFileCache::Bytes body, const GbkText& seedId,
                                          const std::string& downloadKey, const GbkText& userName,
                                          const std::string& contentType)
{
    const auto counted = std::make_shared<bool>(false);
    const auto countOnce = [this, id = seedId, key = downloadKey, userName, counted] {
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
        return DownloadCounts(core->session.db).countOnce(key, id, userName);
    };
    response.set_content_provider(
        body->size(), contentType.c_str(),
        [body, countOnce](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::size_t piece = std::min<std::size_t>(length, 64 * 1024);
            if (offset + piece < body->size())
                return sink.write(body->data() + offset, piece);
            if (piece > 1 && !sink.write(body->data() + offset, piece - 1))
                return false;
            EdgeStream* stream = currentEdgeStream();
            if (!stream || !stream->peerHasAll() || !countOnce())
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
    SeedFileCache::Bytes bytes = storedFile(core, name);
    if (bytes)
        seedFiles_.keep(name, bytes);
    return bytes;
}

SeedFileCache::Bytes CatalogueServer::storedFile(WorkerCore& core, const GbkText& name)
{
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
    storeHealth_.noted(fetched || core.store.isConnected());
    if (!fetched) {
        core.store.disconnectStore();   // the next request starts from a fresh log-in
        std::remove(path.c_str());
        return nullptr;
    }
    std::ifstream file(path, std::ios::binary);
    auto bytes = std::make_shared<const std::string>(std::istreambuf_iterator<char>(file),
                                                     std::istreambuf_iterator<char>());
    std::remove(path.c_str());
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
    auto sent = decodePublish(request.body);
    if (!sent)
        return answerProblem(response, Problem::BadRequest);
    const PublishOrder order{*user,
                             std::move(*sent->mutable_file_name()),
                             std::move(*sent->mutable_title()),
                             std::move(*sent->mutable_description()),
                             std::move(*sent->mutable_content()),
                             std::move(*sent->mutable_request_id())};
    PublishWorkflow workflow(*core, [this](WorkerCore& c, const GbkText& name) { return storedFile(c, name); });
    const PublishResult result = workflow.run(order);
    if (result.problem)
        return answerProblem(response, *result.problem);
    answerPublished(response, result.sizeKb);
}

void CatalogueServer::onRegister(const httplib::Request& request, httplib::Response& response)
{
    const auto sent = decodeRegistration(request.body);
    if (!sent)
        return answerProblem(response, Problem::BadRequest);
    if (const auto problem = registerAccount(*sent))
        return answerProblem(response, *problem);
    response.status = 201;
}

std::optional<Problem> CatalogueServer::registerAccount(const wire::RegisterRequest& sent)
{
    if (!admitted(Action::Register, sent.account()))
        return Problem::TooManyRequests;
    const RegistrationCheck check = AccountService::checkRegistration(
        sent.account(), sent.password(), sent.password_again(), sent.qq(), sent.tel());
    if (check != RegistrationCheck::Ok)
        return registrationProblem(check);
    auto core = cores_.take();
    if (!core->readyDatabase())
        return Problem::Unavailable;
    AccountService accounts(core->session);
    if (!accounts.registerAccount(sent.account(), sent.password(), sent.qq(), sent.tel()))
        return core->session.db.errorNumber() == ER_DUP_ENTRY ? Problem::AccountTaken : Problem::Unavailable;
    current.user = sent.account();
    return std::nullopt;
}

void CatalogueServer::onLogIn(const httplib::Request& request, httplib::Response& response)
{
    const auto sent = decodeLogIn(request.body);
    if (!sent)
        return answerProblem(response, Problem::BadRequest);
    wire::LoginReply reply;
    if (const auto problem = logIn(sent->account(), sent->password(), reply)) {
        answerProblem(response, *problem);
        if (*problem == Problem::TooManyRequests) {
            response.headers.erase("Retry-After");
            response.set_header("Retry-After", std::to_string(current.retryAfterSeconds));
        }
        return;
    }
    response.set_header("Cache-Control", "no-store");
    answer(response, 200, reply.SerializeAsString());
}

// Wrong passwords are counted per account and address, so that guessing stays bounded while the
// owner, from an address of their own, still gets in.
std::optional<Problem> CatalogueServer::logIn(const GbkText& account, const GbkText& password, wire::LoginReply& reply)
{
    const std::string& address = current.address;
    if (const auto wait = admission_.logIns().wait(account, address); wait > LoginThrottle::Clock::duration::zero()) {
        current.retryAfterSeconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        return Problem::TooManyRequests;
    }
    auto core = cores_.take();
    if (!core->readyDatabase())
        return Problem::Unavailable;
    ClientSession& session = core->session;
    AccountService accounts(session);
    LoginResult result = LoginResult::WrongCredentials;
    core->read([&] {
        result = accounts.logIn(account, password);
        return result != LoginResult::WrongCredentials || !databaseFailed(session.db);
    });
    if (result == LoginResult::EmptyField)
        return Problem::EmptyField;
    if (result != LoginResult::LoggedIn && databaseFailed(session.db))
        return Problem::Unavailable;
    if (result != LoginResult::LoggedIn) {
        admission_.logIns().failed(account, address);
        return Problem::WrongCredentials;
    }
    admission_.logIns().succeeded(account, address);
    // The worker's session serves everyone: who is logged in lives only in the token.
    session.loggedIn = false;
    const auto locked = CommunityStore(session.db).isLocked(session.userName);
    if (!locked)
        return Problem::Unavailable;
    if (*locked)
        return Problem::AccountLocked;
    accounts.upgradeLegacyPassword(account, password);
    const auto token = SessionTokens(session.db, settings_.limits).open(session.userName);
    if (!token)
        return Problem::Unavailable;
    current.user = session.userName;
    reply.set_token(*token);
    reply.set_user_name(session.userName);
    reply.set_points(session.points);
    reply.set_idle_expiry_seconds(settings_.limits.sessionIdleSeconds);
    return std::nullopt;
}

void CatalogueServer::noteUser(const GbkText& user)
{
    current.user = user;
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
