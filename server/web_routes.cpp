/*
 * Serves the browser catalogue. Its pages and assets are read from the web folder into memory at
 * start, and a JSON API under /web/v1 covers the seed list, a seed's details, the session, log-in,
 * log-out, registration and publishing; a form-posted route sends a seed's file. Every handler
 * that changes state first checks that Origin matches Host and that the form token sent equals the
 * one kept in a cookie. The session travels in an HttpOnly cookie holding the log-in token in hex.
 * The list and details read the in-memory catalogue snapshot, and database work takes a worker
 * core from service_.cores() for its scope.
 */
#include "server/web_routes.h"

#include "core/hex_text.h"
#include "core/seed_catalogue.h"
#include "core/seed_file_store.h"
#include "core/torrent_info.h"
#include "server/community_store.h"
#include "server/publish_workflow.h"
#include "server/request_decoding.h"
#include "server/session_tokens.h"
#include "server/web_text.h"

#include <google/protobuf/util/json_util.h>
#include <sodium.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace farrowlind::service {
namespace {

constexpr const char* jsonType = "application/json; charset=utf-8";
// No script but our own files, no frame around a page, no form sent elsewhere.
constexpr const char* contentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
// The page size when no limit is given; mostRowsPerPage is the largest limit a request may ask
// for.
constexpr std::size_t rowsPerPage = 50;
constexpr std::size_t mostRowsPerPage = 200;
// A find bar's text: a few dozen characters; longer is no search anyone types.
constexpr std::size_t longestSearch = 256;
// 32 random bytes, sent and kept as 64 lower-case hex digits; fromOurPages and onSession check
// that exact length.
constexpr std::size_t csrfBytes = 32;

// The pages, each at its own stable address; the list's seeds link to /seeds/{id}.
struct PageRoute {
    const char* pattern;
    const char* file;
};
// addRoutes registers each pattern as a GET. The regexes bound an id to ten digits and a user name
// to 800 characters with no slash.
constexpr PageRoute pages[] = {
    {"/", "index.html"},
    {R"(/seeds/\d{1,10})", "seed.html"},
    {"/login", "login.html"},
    {"/register", "register.html"},
    {"/upload", "upload.html"},
    {R"(/users/[^/]{1,800})", "user.html"},
    {"/moderation", "moderation.html"},
};

} // namespace

void secure(httplib::Response& response)
{
    // httplib's set_header adds a header rather than replacing one, so each name is erased first.
    // That way a reply secured twice, as onAsset's is before answerWebProblem, still carries each
    // header once.
    for (const char* name : {"Content-Security-Policy", "X-Content-Type-Options", "Referrer-Policy", "X-Frame-Options",
                             "Cross-Origin-Opener-Policy", "Cross-Origin-Resource-Policy"})
        response.headers.erase(name);
    response.set_header("Content-Security-Policy", contentSecurityPolicy);
    response.set_header("X-Content-Type-Options", "nosniff");
    // Not no-referrer: then a form's POST says Origin: null, and our own download would be refused.
    response.set_header("Referrer-Policy", "same-origin");
    response.set_header("X-Frame-Options", "DENY");
    response.set_header("Cross-Origin-Opener-Policy", "same-origin");
    response.set_header("Cross-Origin-Resource-Policy", "same-origin");
}

void answerJson(httplib::Response& response, int status, const google::protobuf::Message& message)
{
    google::protobuf::util::JsonPrintOptions options;
    // Fields at their default (zero, false, empty) are still written, so every key appears in the
    // JSON.
    options.always_print_primitive_fields = true;
    std::string body;
    if (!google::protobuf::util::MessageToJsonString(message, &body, options).ok()) {
        // A message that cannot be printed becomes a 500 with a fixed body instead of a partial
        // one.
        status = 500;
        body = R"({"code":"internal","message":"the request could not be served"})";
    }
    secure(response);
    response.headers.erase("Cache-Control");
    response.set_header("Cache-Control", "no-store");
    response.status = status;
    response.set_content(body, jsonType);
}

void answerWebProblem(httplib::Response& response, Problem problem)
{
    const ProblemInfo& info = problemInfo(problem);
    wire::Problem message;
    message.set_code(info.code);
    message.set_message(info.message);
    answerJson(response, info.status, message);
    // Headers can still be added after answerJson, which has only filled in the response.
    if (problem == Problem::TooManyRequests || problem == Problem::Busy || problem == Problem::Unavailable)
        response.set_header("Retry-After", "1");
}

// A JSON body into its message; false for another type, a malformed body or an unknown field.
bool readJson(const httplib::Request& request, google::protobuf::Message& message)
{
    const std::string type = request.get_header_value("Content-Type");
    // This is a prefix test, so "application/json; charset=utf-8" passes and "text/plain" does
    // not.
    if (type.rfind("application/json", 0) != 0)
        return false;
    google::protobuf::util::JsonParseOptions options;
    // An unknown field fails the parse rather than being dropped.
    options.ignore_unknown_fields = false;
    return google::protobuf::util::JsonStringToMessage(request.body, &message, options).ok();
}

wire::WebSeedRow webRow(const ListedRow& row)
{
    wire::WebSeedRow out;
    // Columns are read by position: id, user name and title, then dx, time and donlowd.
    out.set_id(utf8Of(row[0]));
    out.set_username(utf8Of(row[1]));
    out.set_title(utf8Of(row[2]));
    out.set_dx(utf8Of(row[3]));
    out.set_time(utf8Of(row[4]));
    out.set_donlowd(utf8Of(row[5]));
    return out;
}

namespace {

std::optional<std::uint64_t> numberOf(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, a sign, any trailing character or a value beyond 64 bits gives nothing; "007"
    // gives 7.
    if (text.empty() || problem != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "KEY.ID", as a page's `next` gives it.
std::optional<SeedCursor> cursorOf(std::string_view text)
{
    // Example: "1700.42" gives key 1700 and id 42, while "1700." and "1700" give nothing.
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const auto key = numberOf(text.substr(0, dot));
    const auto id = numberOf(text.substr(dot + 1));
    if (!key || !id)
        return std::nullopt;
    return SeedCursor{*key, *id};
}

std::string cursorText(const SeedCursor& cursor)
{
    // The inverse of cursorOf, so a page's next can be sent back unchanged as after.
    return std::to_string(cursor.key) + "." + std::to_string(cursor.id);
}

std::string cookieOf(const httplib::Request& request, std::string_view name)
{
    const std::string header = request.get_header_value("Cookie");
    std::string_view rest = header;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        std::string_view item = rest.substr(0, end);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        // Only the exact name followed by '=' matches. With the name csrf, "csrfx=1" is skipped
        // and "csrf=" gives an empty value; the first match wins.
        if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=')
            return std::string(item.substr(name.size() + 1));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

std::string cookieLine(const char* name, const std::string& value, bool remove)
{
    // Path=/ sends the cookie with every route, HttpOnly keeps it from page scripts, and
    // SameSite=Strict keeps it off other sites' requests.
    std::string line = std::string(name) + "=" + value + "; Path=/; Secure; HttpOnly; SameSite=Strict";
    // Max-Age=0 makes the browser drop the cookie.
    if (remove)
        line += "; Max-Age=0";
    return line;
}

bool isHex(std::string_view text, std::size_t digits)
{
    if (text.size() != digits)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The file's name for the browser to save it under: RFC 6266's filename* keeps every character,
// and a plain filename with what ASCII holds of it serves the rest.
std::string contentDisposition(const GbkText& fileName)
{
    const std::string utf8 = utf8Of(fileName);
    std::string plain;
    std::string encoded;
    static constexpr char hex[] = "0123456789ABCDEF";
    // Each byte is used twice. It is percent-encoded unless it is a letter, digit, '.', '-' or
    // '_', and it is copied to the plain name if it is printable ASCII other than a double quote,
    // backslash or semicolon.
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        const bool safe = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
                          || byte == '.' || byte == '-' || byte == '_';
        encoded += safe ? std::string(1, c) : std::string{'%', hex[byte >> 4], hex[byte & 15]};
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\' && byte != ';')
            plain += c;
        else if (byte < 0x80 || (byte & 0xC0) == 0xC0)
            plain += '_';
    }
    // An empty file name gets a fixed plain name, and filename* is then empty.
    if (plain.empty())
        plain = "seed.torrent";
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

// Only files with these five extensions are loaded by loadAssets; any other file is skipped there.
std::string typeOf(const std::filesystem::path& path)
{
    const std::string extension = path.extension().string();
    if (extension == ".html")
        return "text/html; charset=utf-8";
    if (extension == ".js")
        return "text/javascript; charset=utf-8";
    if (extension == ".css")
        return "text/css; charset=utf-8";
    if (extension == ".svg")
        return "image/svg+xml";
    if (extension == ".png")
        return "image/png";
    return {};
}

} // namespace

std::string webRouteOf(const std::string& method, const std::string& path)
{
    // Gives a name for each path and method of the web routes. Paths of the /v1 API, health and
    // metrics get an empty name, and every other path counts as a page.
    if (path == "/web/v1/session")
        return method == "POST" ? "login" : method == "DELETE" ? "logout" : "web-session";
    if (path == "/web/v1/accounts")
        return "register";
    if (path == "/web/v1/seeds")
        return method == "POST" ? "publish" : "web-list";
    // A seed's page reads its file from the store, as the program's contents route does.
    if (path.rfind("/web/v1/seeds/", 0) == 0)
        return "contents";
    if (path.rfind("/seeds/", 0) == 0 && path.ends_with("/download"))
        return "download";
    if (path.rfind("/v1/", 0) == 0 || path == "/healthz" || path == "/metrics")
        return {};
    return "web-page";
}

WebRoutes::WebRoutes(WebServiceParts& service, CatalogueMemory& memory)
    : service_(service)
    , memory_(memory)
{
    loadAssets(service_.settings().web.folder);
}

// Every page and asset, read once: a request never touches the disk, and a folder changed
// under a running service changes nothing until it restarts. Markup that several pages share
// lives in parts/ and takes the place of each page's "<!-- part: NAME -->".
void WebRoutes::loadAssets(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    // With an error_code, a missing folder gives an empty walk instead of an exception. No pages
    // are loaded then, and the message at the end says so.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (!entry.is_regular_file() || typeOf(entry.path()).empty())
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        // Keys are paths relative to the folder with '/' separators, such as assets/list.js, which
        // is the form pages and addRoutes look up.
        files[std::filesystem::relative(entry.path(), folder).generic_string()]
            = std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    std::map<std::string, std::string> parts;
    for (auto file = files.begin(); file != files.end();) {
        if (!file->first.starts_with("parts/")) {
            ++file;
            continue;
        }
        // A part is trimmed of leading blanks and newlines and of trailing newlines. It is then
        // removed from files, so a part is never served on its own. Its marker comes from the
        // file's stem: parts/bar.html fills "<!-- part: bar -->".
        std::string part = std::move(file->second);
        const std::size_t first = part.find_first_not_of(" \n");
        part.erase(0, std::min(first, part.size()));
        while (!part.empty() && part.back() == '\n')
            part.pop_back();
        parts["<!-- part: " + std::filesystem::path(file->first).stem().string() + " -->"] = std::move(part);
        file = files.erase(file);
    }
    for (auto& [name, body] : files) {
        for (const auto& [marker, part] : parts)
            for (std::size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + part.size()))
                body.replace(at, marker.size(), part);
        unsigned char hash[16];
        // The ETag is a 16-byte BLAKE2b hash of the finished body in quotes, so it changes
        // whenever a page or one of its parts changes.
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(body.data()), body.size(), nullptr, 0);
        const std::string tag = "\"" + hexOf(hash, sizeof hash) + "\"";
        assets_[name] = Asset{std::move(body), typeOf(name), tag};
    }
    // A missing index.html only warns; the service still starts.
    if (!assets_.contains("index.html"))
        std::fprintf(stderr, "farrowlind-server: no web pages in %s: the web catalogue is not served\n", folder.c_str());
}

void WebRoutes::addRoutes(httplib::Server& http)
{
    for (const PageRoute& page : pages) {
        // The file name is copied for each page, because the lambda outlives this loop.
        const std::string file = page.file;
        http.Get(page.pattern, [this, file](const httplib::Request& q, httplib::Response& r) { onPage(file, q, r); });
    }
    // The name pattern allows only lower-case letters, digits, '_' and '-' with a short extension,
    // so nothing outside assets/ can be asked for here.
    http.Get(R"(/assets/([a-z0-9_-]{1,64}\.[a-z]{2,4}))", [this](const httplib::Request& q, httplib::Response& r) {
        onAsset("assets/" + q.matches[1].str(), q, r);
    });
    http.Get("/web/v1/seeds", [this](const httplib::Request& q, httplib::Response& r) { onSeedList(q, r); });
    http.Get(R"(/web/v1/seeds/(\d{1,10}))", [this](const httplib::Request& q, httplib::Response& r) { onSeedDetails(q, r); });
    http.Get("/web/v1/session", [this](const httplib::Request& q, httplib::Response& r) { onSession(q, r); });
    http.Post("/web/v1/session", [this](const httplib::Request& q, httplib::Response& r) { onLogIn(q, r); });
    http.Delete("/web/v1/session", [this](const httplib::Request& q, httplib::Response& r) { onLogOut(q, r); });
    http.Post("/web/v1/accounts", [this](const httplib::Request& q, httplib::Response& r) { onRegister(q, r); });
    http.Post("/web/v1/seeds", [this](const httplib::Request& q, httplib::Response& r) { onPublish(q, r); });
    http.Post(R"(/seeds/(\d{1,10})/download)", [this](const httplib::Request& q, httplib::Response& r) { onDownload(q, r); });
}

void WebRoutes::onAsset(const std::string& name, const httplib::Request& request, httplib::Response& response)
{
    secure(response);
    const auto found = assets_.find(name);
    if (found == assets_.end())
        return answerWebProblem(response, Problem::NoRoute);
    const Asset& asset = found->second;
    // Asked again each time, and answered with 304 while it is the same.
    response.set_header("Cache-Control", "no-cache");
    response.set_header("ETag", asset.tag);
    // This is an exact string compare, so a list of tags or a weak tag misses and gets the full
    // body.
    if (request.get_header_value("If-None-Match") == asset.tag) {
        response.status = 304;
        return;
    }
    response.set_content(asset.body, asset.type.c_str());
}

void WebRoutes::onPage(const std::string& name, const httplib::Request& request, httplib::Response& response)
{
    // A page is the asset of that file name; the id or user name in the path does not change which
    // file is sent.
    onAsset(name, request, response);
}

void WebRoutes::onSeedList(const httplib::Request& request, httplib::Response& response)
{
    SeedPageQuery query;
    // Empty or "newest" keeps query.order's default, and any other value is refused.
    const std::string order = request.get_param_value("order");
    if (order == "downloads")
        query.order = SeedOrder::Downloads;
    else if (order == "size")
        query.order = SeedOrder::Size;
    else if (!order.empty() && order != "newest")
        return answerWebProblem(response, Problem::BadRequest);
    const std::string text = request.get_param_value("q");
    // The length is measured in UTF-8 bytes, before conversion.
    if (text.size() > longestSearch)
        return answerWebProblem(response, Problem::BadRequest);
    const auto gbk = gbkOf(text);
    query.text = gbk.value_or("");
    if (request.has_param("after")) {
        query.after = cursorOf(request.get_param_value("after"));
        if (!query.after)
            return answerWebProblem(response, Problem::BadRequest);
    }
    query.limit = rowsPerPage;
    if (request.has_param("limit")) {
        const auto limit = numberOf(request.get_param_value("limit"));
        // Example: limit=0 or limit=201 is refused, while limit=200 gives at most 200 rows.
        if (!limit || *limit == 0 || *limit > mostRowsPerPage)
            return answerWebProblem(response, Problem::BadRequest);
        query.limit = *limit;
    }
    const auto snapshot = memory_.snapshot();
    if (!snapshot)
        return answerWebProblem(response, Problem::Unavailable);
    wire::WebSeedPage reply;
    // A text with a character GBK has no form for is in no row: the catalogue holds only GBK.
    if (gbk) {
        const SeedPage page = snapshot->page(query);
        for (const ListedRow& row : page.rows)
            *reply.add_rows() = webRow(row);
        if (page.next)
            reply.set_next(cursorText(*page.next));
    }
    answerJson(response, 200, reply);
}

void WebRoutes::onSeedDetails(const httplib::Request& request, httplib::Response& response)
{
    // The regex allows at most ten digits, which always fit in 64 bits.
    const auto id = numberOf(request.matches[1].str());
    const auto snapshot = memory_.snapshot();
    if (!snapshot)
        return answerWebProblem(response, Problem::Unavailable);
    const auto row = id ? snapshot->row(*id) : std::nullopt;
    if (!row)
        return answerWebProblem(response, Problem::NotFound);
    SeedLookup lookup;
    SeedFileCache::Bytes bytes;
    {
        auto core = service_.cores().take();
        if (!core->readyDatabase())
            return answerWebProblem(response, Problem::Unavailable);
        // The lambda returns true when the seed was found, or when it was not found and the
        // database reported no error. So a missing row is not taken for a failed read.
        if (!core->read([&] {
                lookup = SeedCatalogue(core->session.db).findSeed((*row)[0]);
                return lookup.found || core->session.db.errorNumber() == 0;
            }))
            return answerWebProblem(response, Problem::Unavailable);
        if (!lookup.found)
            return answerWebProblem(response, Problem::NotFound);
        // Seeing a seed counts nothing: the file is read, never the download count touched.
        if (SeedFileStore::isSeedName(lookup.fileName))
            bytes = service_.seedFile(*core, lookup.fileName);
    }
    wire::WebSeedDetails reply;
    *reply.mutable_row() = webRow(*row);
    reply.set_description(utf8Of(lookup.description));
    const auto torrent = bytes ? readTorrent(*bytes) : std::nullopt;
    reply.set_readable(torrent.has_value());
    if (!torrent) {
        // "missing" when no file was read; "not_torrent" when bytes were read but did not parse.
        reply.set_unreadable(bytes ? "not_torrent" : "missing");
        return answerJson(response, 200, reply);
    }
    reply.set_name(utf8Of(torrent->name));
    reply.set_total_size(torrent->totalSize);
    for (const TorrentFile& file : torrent->files) {
        wire::WebSeedFile* out = reply.add_files();
        out->set_path(utf8Of(file.path));
        out->set_size(file.size);
    }
    reply.set_info_hash(torrent->infoHashV1);
    reply.set_info_hash_v2(torrent->infoHashV2);
    reply.set_magnet_link(utf8Of(torrent->magnetLink));
    answerJson(response, 200, reply);
}

std::string WebRoutes::renewCsrf(httplib::Response& response) const
{
    const std::string token = randomHex(csrfBytes);
    response.set_header("Set-Cookie", cookieLine(csrfCookie, token, false));
    return token;
}

bool WebRoutes::fromOurPages(const httplib::Request& request, const std::string& sentToken) const
{
    // Browsers send Origin with every request that can change something; a page of another
    // site names its own. The Host is what the browser asked for, also behind the proxy.
    const std::string origin = request.get_header_value("Origin");
    const std::string host = request.get_header_value("Host");
    // An exact string match: a different scheme, host or port fails, and so does a missing header.
    if (origin.empty() || host.empty() || origin != "https://" + host)
        return false;
    const std::string kept = cookieOf(request, csrfCookie);
    // The kept cookie must be 64 lower-case hex digits and the sent token the same length.
    // sodium_memcmp then compares them in time that does not depend on where they differ.
    return isHex(kept, csrfBytes * 2) && sentToken.size() == kept.size()
           && sodium_memcmp(kept.data(), sentToken.data(), kept.size()) == 0;
}

std::optional<GbkText> WebRoutes::sessionUser(const httplib::Request& request, WorkerCore& core, Problem& problem)
{
    // Prefixing "Bearer " lets decodeBearer read the cookie's value as it reads an Authorization
    // header.
    return service_.userOfToken(decodeBearer("Bearer " + cookieOf(request, sessionCookie)), core, problem);
}

namespace {

// Only for what the bar offers: the moderators' routes check for themselves.
bool isModerator(WorkerCore& core, const GbkText& user)
{
    std::optional<bool> is;
    // A failed read leaves is empty, and the user is then shown as no moderator.
    core.read([&] { return (is = CommunityStore(core.session.db).isModerator(user)).has_value(); });
    return is.value_or(false);
}

} // namespace

void WebRoutes::onSession(const httplib::Request& request, httplib::Response& response)
{
    wire::WebSession reply;
    std::string csrf = cookieOf(request, csrfCookie);
    // A well-formed form token already in the cookie is kept, so pages open at the same time share
    // it. Otherwise a new one is set.
    if (!isHex(csrf, csrfBytes * 2))
        csrf = renewCsrf(response);
    reply.set_csrf_token(csrf);
    reply.set_idle_expiry_seconds(service_.settings().limits.sessionIdleSeconds);
    if (!cookieOf(request, sessionCookie).empty()) {
        auto core = service_.cores().take();
        Problem problem = Problem::SessionExpired;
        // problem starts as SessionExpired. An expired or unknown session still gives a 200 with
        // logged_in false, and only Unavailable becomes an error.
        if (const auto user = sessionUser(request, *core, problem)) {
            reply.set_logged_in(true);
            reply.set_user_name(utf8Of(*user));
            reply.set_moderator(isModerator(*core, *user));
        } else if (problem == Problem::Unavailable)
            return answerWebProblem(response, problem);
    }
    answerJson(response, 200, reply);
}

void WebRoutes::onLogIn(const httplib::Request& request, httplib::Response& response)
{
    if (!fromOurPages(request, request.get_header_value("X-CSRF-Token")))
        return answerWebProblem(response, Problem::CrossSite);
    wire::WebLoginRequest sent;
    // Lengths are checked on the UTF-8 text, before any conversion.
    if (!readJson(request, sent) || sent.account().size() > longestAccountField || sent.password().size() > longestPassword)
        return answerWebProblem(response, Problem::BadRequest);
    const auto account = gbkOf(sent.account());
    const auto password = gbkOf(sent.password());
    // An account or a password that GBK cannot hold was never registered.
    if (!account || !password)
        return answerWebProblem(response, Problem::WrongCredentials);
    wire::LoginReply login;
    // logIn returns a problem on failure, and nothing on success with login filled in.
    if (const auto problem = service_.logIn(*account, *password, login))
        return answerWebProblem(response, *problem);
    wire::WebSession reply;
    reply.set_logged_in(true);
    reply.set_user_name(utf8Of(login.user_name()));
    reply.set_points(utf8Of(login.points()));
    reply.set_idle_expiry_seconds(login.idle_expiry_seconds());
    // The core is taken for this call alone and given back at the end of the statement.
    reply.set_moderator(isModerator(*service_.cores().take(), login.user_name()));
    // A new session gets a new form token: one learnt before the log-in is worth nothing after.
    reply.set_csrf_token(renewCsrf(response));
    // Two Set-Cookie headers go out, the form token and the session, because set_header adds
    // headers rather than replacing them.
    response.set_header("Set-Cookie", cookieLine(sessionCookie, hexOf(login.token()), false));
    answerJson(response, 200, reply);
}

void WebRoutes::onLogOut(const httplib::Request& request, httplib::Response& response)
{
    if (!fromOurPages(request, request.get_header_value("X-CSRF-Token")))
        return answerWebProblem(response, Problem::CrossSite);
    // Without a decodable session cookie there is nothing to close, and the log-out still
    // succeeds. With one, a database failure is reported, so the page is not told the session
    // ended.
    if (const auto token = decodeBearer("Bearer " + cookieOf(request, sessionCookie))) {
        auto core = service_.cores().take();
        if (!core->readyDatabase()
            || !SessionTokens(core->session.db, service_.settings().limits).close(*token))
            return answerWebProblem(response, Problem::Unavailable);
    }
    wire::WebSession reply;
    reply.set_csrf_token(renewCsrf(response));
    response.set_header("Set-Cookie", cookieLine(sessionCookie, "", true));
    answerJson(response, 200, reply);
}

void WebRoutes::onRegister(const httplib::Request& request, httplib::Response& response)
{
    if (!fromOurPages(request, request.get_header_value("X-CSRF-Token")))
        return answerWebProblem(response, Problem::CrossSite);
    wire::WebRegisterRequest sent;
    if (!readJson(request, sent))
        return answerWebProblem(response, Problem::BadRequest);
    wire::RegisterRequest registration;
    // Each field is paired with where its GBK form goes and its longest UTF-8 length. The loop
    // stops at the first failure, so an over-long field is BadRequest before its text is
    // converted.
    const struct {
        const std::string& text;
        std::string* out;
        std::size_t longest;
    } fields[] = {
        {sent.account(), registration.mutable_account(), longestAccountField},
        {sent.password(), registration.mutable_password(), longestPassword},
        {sent.password_again(), registration.mutable_password_again(), longestPassword},
        {sent.qq(), registration.mutable_qq(), longestAccountField},
        {sent.tel(), registration.mutable_tel(), longestAccountField},
    };
    for (const auto& field : fields) {
        if (field.text.size() > field.longest)
            return answerWebProblem(response, Problem::BadRequest);
        const auto gbk = gbkOf(field.text);
        if (!gbk)
            return answerWebProblem(response, Problem::NotGbk);
        *field.out = *gbk;
    }
    if (const auto problem = service_.registerAccount(registration))
        return answerWebProblem(response, *problem);
    answerJson(response, 201, wire::WebSession());
}

void WebRoutes::onPublish(const httplib::Request& request, httplib::Response& response)
{
    if (!fromOurPages(request, request.get_header_value("X-CSRF-Token")))
        return answerWebProblem(response, Problem::CrossSite);
    // The core is held for the whole publish, from the session check through the workflow.
    auto core = service_.cores().take();
    Problem problem = Problem::SessionExpired;
    const auto user = sessionUser(request, *core, problem);
    if (!user)
        return answerWebProblem(response, problem);
    // The publish limit is checked per user, before the body is parsed.
    if (!service_.admitted(LimitedAction::Publish, *user))
        return answerWebProblem(response, Problem::TooManyRequests);
    wire::WebPublishRequest sent;
    if (!readJson(request, sent) || sent.file_name().size() > longestFileName
        || !(sent.request_id().empty() || isHex(sent.request_id(), 32)))
        return answerWebProblem(response, Problem::BadRequest);
    const auto fileName = gbkOf(sent.file_name());
    const auto title = gbkOf(sent.title());
    const auto description = gbkOf(sent.description());
    if (!fileName || !title || !description)
        return answerWebProblem(response, Problem::NotGbk);
    std::string requestId;
    if (!sent.request_id().empty()) {
        requestId.resize(16);
        // The 32 hex digits checked above fill exactly 16 bytes.
        sodium_hex2bin(reinterpret_cast<unsigned char*>(requestId.data()), requestId.size(), sent.request_id().data(),
                       sent.request_id().size(), nullptr, nullptr, nullptr);
    }
    const PublishOrder order{*user, *fileName, *title, *description, std::move(*sent.mutable_content()),
                             std::move(requestId)};
    // The workflow reaches the store through service_.storedFile, using the same core.
    PublishWorkflow workflow(*core, [this](WorkerCore& c, const GbkText& name) { return service_.storedFile(c, name); });
    const PublishResult result = workflow.run(order);
    if (result.problem)
        return answerWebProblem(response, *result.problem);
    wire::WebPublishReply reply;
    reply.set_size_kb(result.sizeKb);
    answerJson(response, 201, reply);
}

// A form's POST, so that the browser saves the reply as a file under its own name.
void WebRoutes::onDownload(const httplib::Request& request, httplib::Response& response)
{
    const std::string page = "/seeds/" + request.matches[1].str();
    // A form POST cannot set headers, so the form token comes as the csrf field.
    if (!fromOurPages(request, request.get_param_value("csrf")))
        return answerWebProblem(response, Problem::CrossSite);
    const auto key = decodeDownloadKey(request.get_param_value("key"));
    if (!key)
        return answerWebProblem(response, Problem::BadRequest);
    SeedFileCache::Bytes body;
    GbkText user;
    SeedLookup lookup;
    {
        auto core = service_.cores().take();
        Problem problem = Problem::SessionExpired;
        const auto found = sessionUser(request, *core, problem);
        if (!found) {
            if (problem != Problem::SessionExpired)
                return answerWebProblem(response, problem);
            // Logged out: the log-in page says why, and comes back here.
            secure(response);
            // A 303 makes the browser follow with a GET to the log-in page. next carries the
            // seed's page path, such as /seeds/42.
            response.status = 303;
            response.set_header("Location", "/login?from=download&next=" + page);
            return;
        }
        user = *found;
        // Checked after the session, so the limit applies per user.
        if (!service_.admitted(LimitedAction::Download, user))
            return answerWebProblem(response, Problem::TooManyRequests);
        const GbkText id = request.matches[1].str();
        if (!core->read([&] {
                lookup = SeedCatalogue(core->session.db).findSeed(id);
                return lookup.found || core->session.db.errorNumber() == 0;
            }))
            return answerWebProblem(response, Problem::Unavailable);
        if (!lookup.found || !SeedFileStore::isSeedName(lookup.fileName))
            return answerWebProblem(response, Problem::NotFound);
        body = service_.seedFile(*core, lookup.fileName);
        // A file the store could not return answers Unavailable, not NotFound, because the
        // catalogue row exists.
        if (!body)
            return answerWebProblem(response, Problem::Unavailable);
    }
    secure(response);
    response.set_header("Cache-Control", "no-store");
    response.set_header("Content-Disposition", contentDisposition(lookup.fileName));
    service_.sendCountedDownload(response, std::move(body), request.matches[1].str(), *key, user,
                                 "application/x-bittorrent");
}

} // namespace farrowlind::service
