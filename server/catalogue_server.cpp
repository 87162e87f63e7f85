#include "server/catalogue_server.h"

#include "core/seed_catalogue.h"
#include "core/seed_file_store.h"
#include "server/change_feed.h"
#include "server/client_address.h"
#include "server/request_decoding.h"
#include "server/seed_listing.h"
#include "server/session_tokens.h"
#include "server/task_queue.h"

#include "catalogue.pb.h"

#include <errmsg.h>
#include <mysqld_error.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace farrowlind::service {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* protobufType = "application/x-protobuf";

// What the edge learnt about the request being served on this thread, for its log line.
struct RequestContext {
    Clock::time_point start;
    std::string route = "other";
    std::string user;
};
thread_local RequestContext current;

struct RouteName {
    const char* method;
    const char* name;
};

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
        return path.size() > 5 && path.ends_with("/file") ? "download" : "lookup";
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

std::string scratchFolderMade()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "farrowlind-server.XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string randomHex()
{
    unsigned char random[8];
    randombytes_buf(random, sizeof random);
    char hex[sizeof random * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    return hex;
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
    return http_->listen_after_bind();
}

void CatalogueServer::stop()
{
    http_->stop();
}

void CatalogueServer::addRoutes()
{
    using namespace std::placeholders;
    http_->Get("/healthz", [this](const auto& q, auto& r) { onHealth(q, r); });
    http_->Get("/metrics", [this](const auto& q, auto& r) { onMetrics(q, r); });
    http_->Get("/v1/seeds", [this](const auto& q, auto& r) { onList(q, r); });
    http_->Get("/v1/seed-changes", [this](const auto& q, auto& r) { onChanges(q, r); });
    http_->Get(R"(/v1/seeds/([^/]+))", [this](const auto& q, auto& r) { onLookup(q, r); });
    http_->Get(R"(/v1/seeds/([^/]+)/file)", [this](const auto& q, auto& r) { onDownload(q, r); });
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
                             : current.route == "download" ? &limits.download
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
    case Action::None:
        break;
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
    const SessionUser user = SessionTokens(core.session.db, settings_.limits.sessionIdleSeconds).check(*token);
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
            sessions = SessionTokens(core->session.db, settings_.limits.sessionIdleSeconds).countOpen();
    }
    response.set_content(metrics_.text(sessions), "text/plain; version=0.0.4");
}

namespace {

// The body as gzip when the client takes it and zlib manages.
void answerMaybeCompressed(const httplib::Request& request, httplib::Response& response, std::string body)
{
    if (request.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
        if (auto compressed = gzipped(body)) {
            response.set_header("Content-Encoding", "gzip");
            body = std::move(*compressed);
        }
    }
    answer(response, 200, body);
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

} // namespace

void CatalogueServer::onList(const httplib::Request& request, httplib::Response& response)
{
    SeedRows rows;
    FeedPosition position;
    {
        auto core = cores_.take();
        if (!core->readyDatabase())
            return answerProblem(response, Problem::Unavailable);
        DbGateway& db = core->session.db;
        // The listing and the feed's number it stands at come from one state of the catalogue.
        const FeedSnapshot snapshot(db);
        const auto read = snapshot.isOpen() ? readFeedPosition(db) : std::nullopt;
        if (!read)
            return answerProblem(response, Problem::Unavailable);
        position = *read;
        // A cache may serve the listing for its lifetime, then ask again: the feed's number
        // answers that question without listing anything.
        if (position.present && validated(request, response, feedTag(position),
                                           "public, max-age=" + std::to_string(settings_.listing.cacheSeconds)))
            return;
        rows = SeedCatalogue(db).listSeeds();
        if (rows.empty() && databaseFailed(db))
            return answerProblem(response, Problem::Unavailable);
    }
    std::string body = encodeSeedBatches(rows, position.sequence, position.epoch);
    rows.clear();
    // Without a feed any cache may keep the listing, but must ask again each time.
    if (!position.present && validated(request, response, listingTag(body), "public, no-cache"))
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
    const SeedLookup lookup = SeedCatalogue(core->session.db).findSeed(*id);
    if (!lookup.found)
        return answerProblem(response, databaseFailed(core->session.db) ? Problem::Unavailable : Problem::NotFound);
    wire::SeedLookupReply reply;
    reply.set_file_name(lookup.fileName);
    reply.set_download_count(lookup.downloadCount);
    answer(response, 200, reply.SerializeAsString());
}

void CatalogueServer::onDownload(const httplib::Request& request, httplib::Response& response)
{
    const auto id = decodeSeedId(request.matches[1].str());
    std::string content;
    {
        auto core = cores_.take();
        const auto user = sessionUser(request, *core, response);
        if (!user)
            return;
        if (!admitted(Action::Download, *user))
            return answerProblem(response, Problem::TooManyRequests);
        if (!id)
            return answerProblem(response, Problem::NotFound);
        const SeedLookup lookup = SeedCatalogue(core->session.db).findSeed(*id);
        if (!lookup.found)
            return answerProblem(response, databaseFailed(core->session.db) ? Problem::Unavailable : Problem::NotFound);
        if (!SeedFileStore::isSeedName(lookup.fileName))
            return answerProblem(response, Problem::NotFound);
        if (!core->readyStore())
            return answerProblem(response, Problem::Unavailable);
        const std::string path = scratchFolder_ + "/download-" + randomHex();
        const TransferOutcome outcome = core->store.downloadSeedFile(lookup.fileName, path);
        if (outcome != TransferOutcome::Done) {
            core->store.disconnectStore();   // the next request starts from a fresh log-in
            std::remove(path.c_str());
            return answerProblem(response, Problem::Unavailable);
        }
        std::ifstream file(path, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
    }
    auto body = std::make_shared<std::string>(std::move(content));
    response.set_content_provider(
        body->size(), "application/x-bittorrent",
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(body->data() + offset, std::min<std::size_t>(length, 64 * 1024));
        },
        // Counted only once the whole file has gone out, and only once.
        [this, id = *id, counted = std::make_shared<bool>(false)](bool success) {
            if (!success || *counted)
                return;
            *counted = true;
            auto core = cores_.take();
            if (core->readyDatabase())
                SeedCatalogue(core->session.db).countDownload(id);
        });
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

    const MemoryFile memory(sent->content());
    if (!memory.isOpen())
        return answerProblem(response, Problem::Internal);
    if (!core->readyStore())
        return answerProblem(response, Problem::Unavailable);
    const TransferOutcome outcome = core->store.uploadSeedFile(LocalSeedFile(memory.path()), name);
    if (outcome == TransferOutcome::NameTaken)
        return answerProblem(response, Problem::NameTaken);
    if (outcome != TransferOutcome::Done) {
        core->store.disconnectStore();
        return answerProblem(response, Problem::Unavailable);
    }
    if (!SeedCatalogue(core->session.db).publishSeed(*user, name, sent->title(), sizeKb, sent->description()))
        return answerProblem(response, Problem::PublishFailed);
    wire::PublishReply reply;
    reply.set_size_kb(sizeKb);
    answer(response, 201, reply.SerializeAsString());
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
    if (!admitted(Action::LogIn, sent->account()))
        return answerProblem(response, Problem::TooManyRequests);
    auto core = cores_.take();
    if (!core->readyDatabase())
        return answerProblem(response, Problem::Unavailable);
    ClientSession& session = core->session;
    AccountService accounts(session);
    const LoginResult result = accounts.logIn(sent->account(), sent->password());
    if (result == LoginResult::EmptyField)
        return answerProblem(response, Problem::EmptyField);
    if (result != LoginResult::LoggedIn)
        return answerProblem(response, databaseFailed(session.db) ? Problem::Unavailable : Problem::WrongCredentials);
    // The worker's session serves everyone: who is logged in lives only in the token.
    session.loggedIn = false;
    accounts.upgradeLegacyPassword(sent->account(), sent->password());
    const auto token = SessionTokens(session.db, settings_.limits.sessionIdleSeconds).open(session.userName);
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
    if (!core->readyDatabase() || !SessionTokens(core->session.db, settings_.limits.sessionIdleSeconds).close(*token))
        return answerProblem(response, Problem::Unavailable);
    response.status = 204;
}

} // namespace farrowlind::service
