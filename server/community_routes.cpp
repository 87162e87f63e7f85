/*
 * Serves the community HTTP routes in two families: /v1 routes authenticate with a bearer token
 * and answer protobuf, while /web/v1 routes use the web session, check CSRF on posts and answer
 * JSON with GBK text converted to and from UTF-8. Each handler takes a worker core from the pool,
 * validates path and query input, and asks CommunityStore to do the work. It then maps the store's
 * Outcome to a Problem reply. Moderation routes exist only under /web/v1 and pass through
 * moderator(), which needs a session user the store marks as moderator. Hiding and restoring seeds
 * also move the seed's file through a separate file store.
 */
#include "server/community_routes.h"

#include "core/community.h"
#include "server/catalogue_server.h"
#include "server/community_store.h"
#include "server/request_decoding.h"
#include "server/session_tokens.h"
#include "server/web_text.h"

#include "catalogue.pb.h"

#include <charconv>
#include <string_view>

namespace farrowlind::service {
namespace {

// Content type of every /v1 reply built by answerProtobuf.
constexpr const char* protobufType = "application/x-protobuf";
// Highest limit a page query may ask for; a larger value makes the query malformed instead of
// being clamped.
constexpr std::size_t longestUserPage = 100;
// How many moderation log entries onLog asks the store for.
constexpr std::size_t logEntriesShown = 200;

// Every protobuf reply is marked no-store, so caches keep none of them.
void answerProtobuf(httplib::Response& response, int status, const google::protobuf::Message& message)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(message.SerializeAsString(), protobufType);
}

// Parses a decimal ID in 1..4294967295; trailing text, a sign, zero or a value past 32 bits give
// nullopt, and the ten-character cap bounds the input. E.g. "42" and "042" give 42, "4294967296"
// gives nullopt.
std::optional<std::uint64_t> idOf(std::string_view text)
{
    std::uint64_t value = 0;
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (problem != std::errc() || end != text.data() + text.size() || value == 0 || value > 0xFFFFFFFFu)
        return std::nullopt;
    return value;
}

// Maps a failed store outcome to the problem answered; callers pass notFound to name what was
// missing, and any outcome without its own case, Failed included, becomes Unavailable.
Problem problemOf(CommunityStore::Outcome outcome, Problem notFound = Problem::NotFound)
{
    switch (outcome) {
    case CommunityStore::Outcome::NotFound:
        return notFound;
    case CommunityStore::Outcome::AlreadyOpen:
        return Problem::AlreadyReported;
    case CommunityStore::Outcome::NameTaken:
        return Problem::NameTaken;
    default:
        return Problem::Unavailable;
    }
}

// Unchanged counts as success alongside Done.
bool succeeded(CommunityStore::Outcome outcome)
{
    return outcome == CommunityStore::Outcome::Done || outcome == CommunityStore::Outcome::Unchanged;
}

// A page's `after` and `limit`; nullopt for a malformed one.
struct PageQuery {
    std::uint64_t after = 0;
    // Page size used when the query gives no limit.
    std::size_t limit = userSeedsPerPage;
};
// Both parameters go through idOf, so zero, signs or non-digits make the whole query malformed;
// e.g. ?limit=0 is rejected, ?after=7&limit=50 gives {7, 50}.
std::optional<PageQuery> pageQueryOf(const httplib::Request& request)
{
    PageQuery query;
    if (request.has_param("after")) {
        const auto after = idOf(request.get_param_value("after"));
        if (!after)
            return std::nullopt;
        query.after = *after;
    }
    if (request.has_param("limit")) {
        const auto limit = idOf(request.get_param_value("limit"));
        if (!limit || *limit > longestUserPage)
            return std::nullopt;
        query.limit = *limit;
    }
    return query;
}

// Copies every column of one row into a ListedRow so that webRow can build its web form.
ListedRow listedRowOf(const SeedRows& rows, std::size_t row)
{
    ListedRow listed;
    for (std::size_t c = 0; c < seedColumnCount; ++c)
        listed[c] = GbkText(rows.field(row, static_cast<SeedColumn>(c)));
    return listed;
}

// Both /v1 thanks routes answer with the count and whether the caller thanked.
void answerThanks(httplib::Response& response, const SeedThanksState& state)
{
    wire::SeedThanks reply;
    reply.set_count(state.count);
    reply.set_thanked(state.thanked);
    answerProtobuf(response, 200, reply);
}

} // namespace

// Names the kind of community route from the text after /web/v1/ or /v1/; unknown routes give an
// empty string. E.g. POST /v1/seeds/9/thanks gives "thanks", a GET of the same path gives
// "community".
std::string communityRouteOf(const std::string& method, const std::string& path)
{
    const bool web = path.rfind("/web/v1/", 0) == 0;
    // For a path under neither prefix the substring starts at the end, so rest is empty and no
    // route is named.
    const std::string_view rest = std::string_view(path).substr(web ? 8 : path.rfind("/v1/", 0) == 0 ? 4 : path.size());
    if (rest.empty())
        return {};
    // moderation/ is matched under /v1 too, though addRoutes registers it only under /web/v1.
    if (rest.rfind("moderation/", 0) == 0)
        return "moderate";
    if (rest.rfind("users/", 0) == 0)
        return "user-page";
    if (rest == "report-reasons")
        return "community";
    if (rest.rfind("seeds/", 0) == 0 && rest.ends_with("/thanks"))
        return method == "POST" ? "thanks" : "community";
    if (rest.rfind("seeds/", 0) == 0 && rest.ends_with("/reports"))
        return "report";
    return {};
}

// Both are held by reference, so each must outlive this object.
CommunityRoutes::CommunityRoutes(WebServiceParts& service, WebRoutes& web)
    : service_(service)
    , web_(web)
{
}

// Each regex's capture group 1 is the seed, account or report named in the path, which handlers
// read as request.matches[1]; the lambdas capture this, so the object must outlive the server.
void CommunityRoutes::addRoutes(httplib::Server& http)
{
    using Q = const httplib::Request&;
    using R = httplib::Response&;
    http.Get("/v1/report-reasons", [this](Q q, R r) { onReasons(q, r); });
    http.Get(R"(/v1/seeds/([^/]+)/thanks)", [this](Q q, R r) { onThanks(q, r); });
    http.Post(R"(/v1/seeds/([^/]+)/thanks)", [this](Q q, R r) { onThank(q, r); });
    http.Post(R"(/v1/seeds/([^/]+)/reports)", [this](Q q, R r) { onReport(q, r); });
    http.Get(R"(/v1/users/([^/]+))", [this](Q q, R r) { onUserPage(q, r); });

    http.Get("/web/v1/report-reasons", [this](Q q, R r) { onWebReasons(q, r); });
    http.Get(R"(/web/v1/seeds/([^/]+)/thanks)", [this](Q q, R r) { onWebThanks(q, r, false); });
    http.Post(R"(/web/v1/seeds/([^/]+)/thanks)", [this](Q q, R r) { onWebThanks(q, r, true); });
    http.Post(R"(/web/v1/seeds/([^/]+)/reports)", [this](Q q, R r) { onWebReport(q, r); });
    http.Get(R"(/web/v1/users/([^/]+))", [this](Q q, R r) { onWebUserPage(q, r); });
    http.Get("/web/v1/moderation/reports", [this](Q q, R r) { onReports(q, r); });
    http.Get("/web/v1/moderation/log", [this](Q q, R r) { onLog(q, r); });
    http.Post(R"(/web/v1/moderation/seeds/([^/]+)/hide)", [this](Q q, R r) { onModerate(Act::Hide, q, r); });
    http.Post(R"(/web/v1/moderation/seeds/([^/]+)/restore)", [this](Q q, R r) { onModerate(Act::Restore, q, r); });
    http.Post(R"(/web/v1/moderation/accounts/([^/]+)/lock)", [this](Q q, R r) { onModerate(Act::Lock, q, r); });
    http.Post(R"(/web/v1/moderation/accounts/([^/]+)/unlock)", [this](Q q, R r) { onModerate(Act::Unlock, q, r); });
    http.Post(R"(/web/v1/moderation/reports/([^/]+)/close)", [this](Q q, R r) { onModerate(Act::Close, q, r); });
}

// The Authorization header goes through decodeBearer and then the service's token lookup, which
// sets problem when no user is found.
std::optional<GbkText> CommunityRoutes::tokenUser(const httplib::Request& request, WorkerCore& core, Problem& problem)
{
    return service_.userOfToken(decodeBearer(request.get_header_value("Authorization")), core, problem);
}

// Moderation needs a web session, not a token: the session user must exist and the store must say
// it is a moderator. A failed store read is Unavailable; a plain non-moderator is Forbidden.
std::optional<GbkText> CommunityRoutes::moderator(const httplib::Request& request, WorkerCore& core, Problem& problem)
{
    const auto user = web_.sessionUser(request, core, problem);
    if (!user)
        return std::nullopt;
    std::optional<bool> is;
    // The lambda returns whether isModerator gave an answer, and is keeps that answer for after
    // the read.
    core.read([&] { return (is = CommunityStore(core.session.db).isModerator(*user)).has_value(); });
    if (!is) {
        problem = Problem::Unavailable;
        return std::nullopt;
    }
    if (!*is) {
        problem = Problem::Forbidden;
        return std::nullopt;
    }
    return user;
}

// Lists the fixed reportReasons table; needs neither a login nor the database.
void CommunityRoutes::onReasons(const httplib::Request&, httplib::Response& response)
{
    wire::ReportReasons reply;
    for (const ReportReason& reason : reportReasons) {
        wire::ReportReason* out = reply.add_reasons();
        out->set_code(reason.code);
        out->set_label(reason.label);
    }
    answerProtobuf(response, 200, reply);
}

void CommunityRoutes::onThanks(const httplib::Request& request, httplib::Response& response)
{
    // A malformed id answers NotFound before any core is taken.
    const auto id = idOf(request.matches[1].str());
    if (!id)
        return answerProblem(response, Problem::NotFound);
    auto core = service_.cores().take();
    // The problem answered if the token lookup fails without setting one.
    Problem problem = Problem::SessionExpired;
    // Anyone may see the count; a session also learns whether its user thanked.
    GbkText user;
    // Only a request that sends Authorization must carry a valid token; without it user stays
    // empty and the count is read anonymously.
    if (!request.get_header_value("Authorization").empty()) {
        const auto found = tokenUser(request, *core, problem);
        if (!found)
            return answerProblem(response, problem);
        user = *found;
    }
    if (!core->readyDatabase())
        return answerProblem(response, Problem::Unavailable);
    std::optional<SeedThanksState> state;
    if (!core->read([&] { return (state = CommunityStore(core->session.db).thanks(*id, user)).has_value(); }))
        return answerProblem(response, Problem::Unavailable);
    answerThanks(response, *state);
}

void CommunityRoutes::onThank(const httplib::Request& request, httplib::Response& response)
{
    auto core = service_.cores().take();
    Problem problem = Problem::SessionExpired;
    const auto user = tokenUser(request, *core, problem);
    if (!user)
        return answerProblem(response, problem);
    // The rate limit is checked before the id is parsed, so a request with a bad id still goes
    // through admitted.
    if (!service_.admitted(LimitedAction::Thanks, *user))
        return answerProblem(response, Problem::TooManyRequests);
    const auto id = idOf(request.matches[1].str());
    if (!id)
        return answerProblem(response, Problem::NotFound);
    CommunityStore store(core->session.db);
    const CommunityStore::Outcome outcome = store.thank(*id, *user);
    if (!succeeded(outcome))
        return answerProblem(response, problemOf(outcome));
    // The state is read again after thanking, so the reply includes this thank.
    const auto state = store.thanks(*id, *user);
    if (!state)
        return answerProblem(response, Problem::Unavailable);
    answerThanks(response, *state);
}

void CommunityRoutes::onReport(const httplib::Request& request, httplib::Response& response)
{
    auto core = service_.cores().take();
    Problem problem = Problem::SessionExpired;
    const auto user = tokenUser(request, *core, problem);
    if (!user)
        return answerProblem(response, problem);
    if (!service_.admitted(LimitedAction::Report, *user))
        return answerProblem(response, Problem::TooManyRequests);
    const auto id = idOf(request.matches[1].str());
    if (!id)
        return answerProblem(response, Problem::NotFound);
    wire::ReportRequest sent;
    // The body must parse as ReportRequest, name a known reason and keep its note within
    // longestReportNote bytes; the note is passed on as sent.
    if (!sent.ParseFromString(request.body) || !isReportReason(sent.reason()) || sent.note().size() > longestReportNote)
        return answerProblem(response, Problem::BadRequest);
    const auto outcome = CommunityStore(core->session.db).report(*id, *user, sent.reason(), sent.note());
    // Only Done succeeds here; AlreadyOpen answers AlreadyReported.
    if (outcome != CommunityStore::Outcome::Done)
        return answerProblem(response, problemOf(outcome));
    // Created, with an empty body.
    response.status = 201;
}

void CommunityRoutes::onUserPage(const httplib::Request& request, httplib::Response& response)
{
    // The name from the path is used as GBK bytes as it arrives, with no conversion.
    const GbkText name = request.matches[1].str();
    const auto query = pageQueryOf(request);
    // Empty or too-long names and malformed page queries answer BadRequest before a core is taken.
    if (name.empty() || name.size() > longestAccountField || !query)
        return answerProblem(response, Problem::BadRequest);
    auto core = service_.cores().take();
    if (!core->readyDatabase())
        return answerProblem(response, Problem::Unavailable);
    UserPage page;
    const auto outcome = CommunityStore(core->session.db).userPage(name, query->after, query->limit, page);
    // A NotFound outcome here means there is no such account.
    if (outcome != CommunityStore::Outcome::Done)
        return answerProblem(response, problemOf(outcome, Problem::NoSuchAccount));
    wire::UserProfile reply;
    reply.set_user_name(page.userName);
    reply.set_points(page.points);
    reply.set_created(page.created);
    // Fields are copied in GBK as stored, unlike the web page, which converts them.
    for (std::size_t row = 0; row < page.seeds.size(); ++row) {
        wire::SeedRow* out = reply.add_seeds();
        const auto field = [&](SeedColumn c) { return std::string(page.seeds.field(row, c)); };
        out->set_id(field(SeedColumn::Id));
        out->set_username(field(SeedColumn::Username));
        out->set_title(field(SeedColumn::Title));
        out->set_dx(field(SeedColumn::Dx));
        out->set_time(field(SeedColumn::Time));
        out->set_donlowd(field(SeedColumn::Donlowd));
    }
    reply.set_next(page.next);
    reply.set_seed_count(page.seedCount);
    reply.set_total_downloads(page.totalDownloads);
    reply.set_thanks_received(page.thanksReceived);
    answerProtobuf(response, 200, reply);
}

// The same reasons as onReasons, written as JSON.
void CommunityRoutes::onWebReasons(const httplib::Request&, httplib::Response& response)
{
    wire::ReportReasons reply;
    for (const ReportReason& reason : reportReasons) {
        wire::ReportReason* out = reply.add_reasons();
        out->set_code(reason.code);
        out->set_label(reason.label);
    }
    answerJson(response, 200, reply);
}

// Serves both reading and giving thanks on the web, with give true for POST. Giving needs the CSRF
// check, a session and the rate limit, while reading works without a session unless the session
// lookup itself was Unavailable.
void CommunityRoutes::onWebThanks(const httplib::Request& request, httplib::Response& response, bool give)
{
    if (give && !web_.fromOurPages(request, request.get_header_value("X-CSRF-Token")))
        return answerWebProblem(response, Problem::CrossSite);
    const auto id = idOf(request.matches[1].str());
    auto core = service_.cores().take();
    Problem problem = Problem::SessionExpired;
    std::optional<GbkText> user = web_.sessionUser(request, *core, problem);
    // When reading, a missing or expired session is no error: user stays empty and the count is
    // read anonymously.
    if (!user && (give || problem == Problem::Unavailable))
        return answerWebProblem(response, problem);
    // user is set here, since a giving request without one has already returned.
    if (give && !service_.admitted(LimitedAction::Thanks, *user))
        return answerWebProblem(response, Problem::TooManyRequests);
    // The id was parsed earlier but is rejected only here, after the session and rate-limit
    // checks.
    if (!id)
        return answerWebProblem(response, Problem::NotFound);
    if (!core->readyDatabase())
        return answerWebProblem(response, Problem::Unavailable);
    CommunityStore store(core->session.db);
    if (give) {
        const auto outcome = store.thank(*id, *user);
        if (!succeeded(outcome))
            return answerWebProblem(response, problemOf(outcome));
    }
    // An anonymous reader is asked for with an empty name.
    const auto state = store.thanks(*id, user.value_or(""));
    // Without a user, reported is false without asking the store; only a failed store read leaves
    // it empty and makes the reply Unavailable.
    const auto reported = user ? store.hasOpenReport(*id, *user) : std::optional<bool>(false);
    if (!state || !reported)
        return answerWebProblem(response, Problem::Unavailable);
    wire::WebSeedThanks reply;
    reply.set_count(state->count);
    reply.set_thanked(state->thanked);
    reply.set_reported(*reported);
    answerJson(response, 200, reply);
}

// Like onReport, but the body is JSON and the note is converted from UTF-8 to GBK before its
// length is checked.
void CommunityRoutes::onWebReport(const httplib::Request& request, httplib::Response& response)
{
    if (!web_.fromOurPages(request, request.get_header_value("X-CSRF-Token")))
        return answerWebProblem(response, Problem::CrossSite);
    auto core = service_.cores().take();
    Problem problem = Problem::SessionExpired;
    const auto user = web_.sessionUser(request, *core, problem);
    if (!user)
        return answerWebProblem(response, problem);
    if (!service_.admitted(LimitedAction::Report, *user))
        return answerWebProblem(response, Problem::TooManyRequests);
    const auto id = idOf(request.matches[1].str());
    if (!id)
        return answerWebProblem(response, Problem::NotFound);
    wire::WebReportRequest sent;
    if (!readJson(request, sent) || !isReportReason(sent.reason()))
        return answerWebProblem(response, Problem::BadRequest);
    const auto note = gbkOf(sent.note());
    if (!note)
        return answerWebProblem(response, Problem::NotGbk);
    // The length is measured on the converted GBK bytes.
    if (note->size() > longestReportNote)
        return answerWebProblem(response, Problem::TextTooLong);
    const auto outcome = CommunityStore(core->session.db).report(*id, *user, sent.reason(), *note);
    if (outcome != CommunityStore::Outcome::Done)
        return answerWebProblem(response, problemOf(outcome));
    // The reply reuses WebSeedThanks with only reported set, so count and thanked keep their
    // defaults.
    wire::WebSeedThanks reply;
    reply.set_reported(true);
    answerJson(response, 201, reply);
}

void CommunityRoutes::onWebUserPage(const httplib::Request& request, httplib::Response& response)
{
    // The name arrives as UTF-8 and is converted to GBK for the lookup.
    const std::string utf8 = request.matches[1].str();
    const auto name = gbkOf(utf8);
    const auto query = pageQueryOf(request);
    // The UTF-8 name is allowed twice the GBK field length before it counts as malformed.
    if (utf8.size() > longestAccountField * 2 || !query)
        return answerWebProblem(response, Problem::BadRequest);
    // A name GBK cannot hold was never registered.
    if (!name || name->empty() || name->size() > longestAccountField)
        return answerWebProblem(response, Problem::NoSuchAccount);
    auto core = service_.cores().take();
    if (!core->readyDatabase())
        return answerWebProblem(response, Problem::Unavailable);
    UserPage page;
    const auto outcome = CommunityStore(core->session.db).userPage(*name, query->after, query->limit, page);
    if (outcome != CommunityStore::Outcome::Done)
        return answerWebProblem(response, problemOf(outcome, Problem::NoSuchAccount));
    wire::WebUserProfile reply;
    reply.set_user_name(utf8Of(page.userName));
    reply.set_points(utf8Of(page.points));
    reply.set_created(utf8Of(page.created));
    // Each row reaches its web form through listedRowOf and webRow.
    for (std::size_t row = 0; row < page.seeds.size(); ++row)
        *reply.add_seeds() = webRow(listedRowOf(page.seeds, row));
    reply.set_next(page.next);
    reply.set_seed_count(page.seedCount);
    reply.set_total_downloads(page.totalDownloads);
    reply.set_thanks_received(page.thanksReceived);
    answerJson(response, 200, reply);
}

// Open to moderators only; lists reported seeds with each of their reports, converting every text
// field from GBK to UTF-8 and every ID to a decimal string.
void CommunityRoutes::onReports(const httplib::Request& request, httplib::Response& response)
{
    auto core = service_.cores().take();
    Problem problem = Problem::SessionExpired;
    if (!moderator(request, *core, problem))
        return answerWebProblem(response, problem);
    std::vector<CommunityStore::ReportedSeed> seeds;
    if (!CommunityStore(core->session.db).reports(seeds))
        return answerWebProblem(response, Problem::Unavailable);
    wire::WebModerationReports reply;
    for (const auto& seed : seeds) {
        wire::WebReportedSeed* out = reply.add_seeds();
        out->set_seed_id(std::to_string(seed.seedId));
        out->set_title(utf8Of(seed.title));
        out->set_uploader(utf8Of(seed.uploader));
        out->set_hidden(seed.hidden);
        out->set_open_reports(seed.openReports);
        for (const auto& report : seed.reports) {
            wire::WebReport* r = out->add_reports();
            r->set_id(std::to_string(report.id));
            r->set_reporter(utf8Of(report.reporter));
            r->set_reason(report.reason);
            r->set_note(utf8Of(report.note));
            r->set_created(utf8Of(report.created));
            r->set_open(report.open);
            r->set_closed_by(utf8Of(report.closedBy));
            r->set_closing_note(utf8Of(report.closingNote));
        }
    }
    answerJson(response, 200, reply);
}

// Shows the latest logEntriesShown log entries and the locked accounts; if either read fails, the
// whole reply is Unavailable.
void CommunityRoutes::onLog(const httplib::Request& request, httplib::Response& response)
{
    auto core = service_.cores().take();
    Problem problem = Problem::SessionExpired;
    if (!moderator(request, *core, problem))
        return answerWebProblem(response, problem);
    std::vector<CommunityStore::LogEntry> entries;
    std::vector<GbkText> locked;
    CommunityStore store(core->session.db);
    if (!store.log(logEntriesShown, entries) || !store.lockedAccounts(locked))
        return answerWebProblem(response, Problem::Unavailable);
    wire::WebModerationLog reply;
    for (const auto& entry : entries) {
        wire::WebModerationEntry* out = reply.add_entries();
        out->set_id(std::to_string(entry.id));
        out->set_moderator(utf8Of(entry.moderator));
        out->set_action(entry.action);
        out->set_seed_id(entry.seedId);
        out->set_account(utf8Of(entry.account));
        out->set_report_id(entry.reportId);
        out->set_reason(utf8Of(entry.reason));
        out->set_at(utf8Of(entry.at));
    }
    for (const GbkText& account : locked)
        reply.add_locked_accounts(utf8Of(account));
    answerJson(response, 200, reply);
}

// One connection of the service's own account for the move and its undo, opened only once the
// row is locked: moderators hide seldom, and the shared account's connections stay the pool's.
CommunityStore::Outcome CommunityRoutes::moveSeed(Act act, CommunityStore& store, std::uint64_t id,
                                                  const GbkText& user, const GbkText& reason)
{
    // Dereferences the hiddenStore setting; onModerate calls moveSeed only when it is set.
    SeedFileStore files(*service_.settings().hiddenStore);
    // The store calls this mover with a file name and its current folder; a failed connection
    // gives MoveOutcome::Failed, and each later call tries to connect again.
    const CommunityStore::FileMover move = [&files](const GbkText& name, SeedFolder from) {
        if (!files.isConnected() && !files.connectStore())
            return MoveOutcome::Failed;
        return files.moveSeedFile(name, from);
    };
    GbkText moved;
    // Hide and Restore share this path and differ only in the store method that runs.
    const CommunityStore::Outcome outcome = act == Act::Hide ? store.hideSeed(id, user, reason, move, moved)
                                                             : store.restoreSeed(id, user, reason, move, moved);
    // moved names the file the store moved, if any, and the service forgets it whatever the
    // outcome.
    if (!moved.empty())
        service_.forgetSeedFile(moved);
    return outcome;
}

// Runs all five moderation actions: the CSRF check, a moderator session, and a JSON body whose
// reason converts to GBK within longestModerationNote. Only then does it act on the path's target.
void CommunityRoutes::onModerate(Act act, const httplib::Request& request, httplib::Response& response)
{
    if (!web_.fromOurPages(request, request.get_header_value("X-CSRF-Token")))
        return answerWebProblem(response, Problem::CrossSite);
    auto core = service_.cores().take();
    Problem problem = Problem::SessionExpired;
    const auto user = moderator(request, *core, problem);
    if (!user)
        return answerWebProblem(response, problem);
    wire::WebModerationRequest sent;
    if (!readJson(request, sent))
        return answerWebProblem(response, Problem::BadRequest);
    const auto reason = gbkOf(sent.reason());
    if (!reason)
        return answerWebProblem(response, Problem::NotGbk);
    if (reason->size() > longestModerationNote)
        return answerWebProblem(response, Problem::TextTooLong);
    CommunityStore store(core->session.db);
    const std::string target = request.matches[1].str();
    // Starts as NotFound, so a target that fails to parse answers as missing rather than
    // malformed.
    CommunityStore::Outcome outcome = CommunityStore::Outcome::NotFound;
    Problem notFound = Problem::NotFound;
    // Lock and Unlock name an account, converted from UTF-8; an unconvertible, empty or too-long
    // name leaves NotFound and answers NoSuchAccount.
    if (act == Act::Lock || act == Act::Unlock) {
        notFound = Problem::NoSuchAccount;
        const auto account = gbkOf(target);
        if (account && !account->empty() && account->size() <= longestAccountField)
            outcome = act == Act::Lock ? store.lockAccount(*account, *user, *reason)
                                       : store.unlockAccount(*account, *user, *reason);
    } else if (const auto id = idOf(target)) {
        // Close names a report, so its NotFound answers NoSuchReport.
        if (act == Act::Close)
            notFound = Problem::NoSuchReport;
        if (act == Act::Close)
            outcome = store.closeReport(*id, *user, *reason);
        else if (service_.settings().hiddenStore)
            outcome = moveSeed(act, store, *id, *user, *reason);
        else
            outcome = CommunityStore::Outcome::Failed;   // no account may move the file: nothing changes
    } else if (act == Act::Close)
        notFound = Problem::NoSuchReport;
    // Every outcome but Done fails; a target that never parsed keeps NotFound and answers the
    // problem chosen above, which is NoSuchReport for any Close.
    if (outcome != CommunityStore::Outcome::Done)
        return answerWebProblem(response, problemOf(outcome, notFound));
    // Success answers an empty WebModerationRequest as JSON.
    answerJson(response, 200, wire::WebModerationRequest());
}

} // namespace farrowlind::service
