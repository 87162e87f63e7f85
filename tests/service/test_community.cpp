// Thanks, reports, user pages and moderation against the real servers: the program's routes
// through the service client, the web's JSON routes as the pages call them, and a direct-mode
// program beside the service.
#include "core/catalogue_access.h"
#include "core/hex_text.h"
#include "core/seed_catalogue.h"
#include "core/service_client.h"
#include "tests/support/service_environment.h"
#include "tests/support/test_environment.h"

#include "catalogue.pb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

// The account that owns most seeds below is registered under these bytes. The program's routes
// carry the name as these bytes unchanged, and the user page of the program route is looked up
// with them.
const std::string gbkUser = "\xD0\xA1\xC3\xF7";   // 小明
// This is the same account's name as the web routes take it, percent-encoded in the path, and
// answer with it in JSON, as the user-page test checks.
const std::string utf8User = "\xE5\xB0\x8F\xE6\x98\x8E";
// Every web request sends this as its Host. Every changing request also sends it, with https in
// front, as its Origin.
const std::string webHost = "catalogue.test";

// Returns the value of the first Set-Cookie header that begins with name=, up to its first
// semicolon. For example, "a=xyz; Path=/" with name "a" gives start 2 and count 5 - 1 - 1 = 3,
// which is "xyz". A failed request or a missing cookie gives an empty string.
std::string cookieValue(const httplib::Result& result, const std::string& name)
{
    if (!result)
        return {};
    for (const auto& [key, value] : result->headers)
        if (key == "Set-Cookie" && value.rfind(name + "=", 0) == 0)
            return value.substr(name.size() + 1, value.find(';') - name.size() - 1);
    return {};
}

// Every byte becomes %XY in upper-case hex, letters and digits included, so a name in any encoding
// fits a URL path. For example, 'A' (0x41) gives high nibble 4 and low nibble 1, which is "%41".
std::string percentEncoded(const std::string& bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += std::string{'%', hex[byte >> 4], hex[byte & 15]};
    }
    return out;
}

// A browser of the web catalogue: its cookies, its form token and its Origin.
class WebUser {
public:
    // The session route is fetched first so that a CSRF cookie exists before any post. Every later
    // request sends that token back as a cookie.
    explicit WebUser(std::unique_ptr<httplib::Client> client = rawServiceClient())
        : client_(std::move(client))
    {
        const auto session = client_->Get("/web/v1/session", {{"Host", webHost}});
        csrf_ = cookieValue(session, "__Host-farrowlind-csrf");
    }
    // The JSON is built by concatenation, so the account and the password must hold no quote or
    // backslash. Success needs status 200 and a session cookie. A CSRF cookie in the reply
    // replaces the one from construction, because later posts must carry the new token.
    bool logIn(const std::string& account, const std::string& password)
    {
        const auto reply = post("/web/v1/session", R"({"account":")" + account + R"(","password":")" + password + "\"}");
        session_ = cookieValue(reply, "__Host-farrowlind-session");
        const std::string csrf = cookieValue(reply, "__Host-farrowlind-csrf");
        if (!csrf.empty())
            csrf_ = csrf;
        return statusOf(reply) == 200 && !session_.empty();
    }
    httplib::Result post(const std::string& path, const std::string& json)
    {
        return client_->Post(path, headers(true), json, "application/json");
    }
    httplib::Result get(const std::string& path) { return client_->Get(path, headers(false)); }

private:
    // The CSRF cookie is always sent, and the session cookie only after a login. Changing requests
    // add the Origin and the X-CSRF-Token header. A post that lacks them is what the thanks test
    // shows being refused.
    httplib::Headers headers(bool changes) const
    {
        httplib::Headers out{{"Host", webHost},
                             {"Cookie", "__Host-farrowlind-csrf=" + csrf_
                                            + (session_.empty() ? "" : "; __Host-farrowlind-session=" + session_)}};
        if (changes) {
            out.emplace("Origin", "https://" + webHost);
            out.emplace("X-CSRF-Token", csrf_);
        }
        return out;
    }
    std::unique_ptr<httplib::Client> client_;
    std::string csrf_;
    // This stays empty until logIn succeeds, and while empty it keeps the session cookie out of
    // every request.
    std::string session_;
};

// The operator's command, as deploy/README.md shows it.
int serverCommand(const std::string& arguments)
{
    // Runs the server program with the test run's settings file and discards its output. The
    // result is std::system's raw status, which the tests only compare with zero.
    const std::string command = std::string(FARROWLIND_SERVER_PROGRAM) + " --settings '" + runDirectory()
                                + "/service/server.ini' " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

class Community : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from empty catalogue and community tables and the same four accounts,
        // all with password secret-1. Because mod1 is made a moderator through the operator's
        // command here, later log counts leave grant_moderator rows out.
        admin.clearTables();
        clearCommunityTables(admin);
        for (const std::string& name : {gbkUser, std::string("reader1"), std::string("reader2"), std::string("mod1")})
            ASSERT_TRUE(ServiceClient(serviceSettings()).registerAccount(name, "secret-1", "12345", "1380000000"));
        ASSERT_EQ(serverCommand("grant-moderator mod1"), 0);
    }

    std::string addSeed(const std::string& title, const std::string& count, const std::string& user = gbkUser)
    {
        // Every text goes in as a hex literal so its bytes are stored unchanged. The new ID is
        // read back as the largest one. The count is stored as text and need not be ASCII digits,
        // as the user-page test shows.
        admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, `donlowd`, `text`) VALUES ("
                  + sqlHexLiteral(user) + ", " + sqlHexLiteral(title + ".torrent") + ", " + sqlHexLiteral(title)
                  + ", '1KB', '" + count + "', 'd')");
        return admin.value("SELECT MAX(`ID`) FROM dunmerecat.sql_new");
    }

    // A failed login is recorded as a test failure but does not stop the test, and the client is
    // returned either way.
    std::unique_ptr<ServiceClient> program(const std::string& account)
    {
        auto client = std::make_unique<ServiceClient>(serviceSettings());
        EXPECT_EQ(client->logIn(account, "secret-1"), LoginResult::LoggedIn);
        return client;
    }

    AdminDb admin;
};

TEST_F(Community, ThanksCountOncePerUserInBothFaces)
{
    const std::string id = addSeed("one", "3");
    ServiceClient anonymous(serviceSettings());
    EXPECT_EQ(anonymous.communityFeatures().thanks, true);
    SeedThanksState state;
    // Reading the features and a seed's thanks needs no login, but thanking does.
    EXPECT_EQ(anonymous.thankSeed(id, state), CommunityOutcome::NotLoggedIn);

    auto reader = program("reader1");
    EXPECT_FALSE(reader->seedThanks(id).thanked);
    // The state out-parameter receives the seed's count and this user's flag as they are after the
    // call.
    ASSERT_EQ(reader->thankSeed(id, state), CommunityOutcome::Done);
    EXPECT_EQ(state.count, 1u);
    EXPECT_TRUE(state.thanked);
    // Again: accepted, nothing changes.
    ASSERT_EQ(reader->thankSeed(id, state), CommunityOutcome::Done);
    EXPECT_EQ(state.count, 1u);

    WebUser web;
    ASSERT_TRUE(web.logIn("reader2", "secret-1"));
    EXPECT_NE(bodyOf(web.get("/web/v1/seeds/" + id + "/thanks")).find("\"thanked\":false"), std::string::npos);
    const auto thanked = web.post("/web/v1/seeds/" + id + "/thanks", "{}");
    EXPECT_EQ(statusOf(thanked), 200);
    // The web JSON carries the count as a string, while the program's state holds a number. The 2
    // counts reader1 once and reader2 once.
    EXPECT_NE(bodyOf(thanked).find("\"count\":\"2\""), std::string::npos) << bodyOf(thanked);
    EXPECT_NE(bodyOf(thanked).find("\"thanked\":true"), std::string::npos);

    const SeedThanksState seen = anonymous.seedThanks(id);
    EXPECT_TRUE(seen.known);
    EXPECT_EQ(seen.count, 2u);
    // An anonymous read shows the total but no user's flag.
    EXPECT_FALSE(seen.thanked);
    // There are two rows for two users, although reader1 thanked twice.
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.service_thanks"), "2");
    EXPECT_EQ(reader->thankSeed("999", state), CommunityOutcome::NotFound);
    // A web thanks without a session or from another site changes nothing.
    EXPECT_EQ(statusOf(WebUser().post("/web/v1/seeds/" + id + "/thanks", "{}")), 401);
    // A raw client sends no Host, Origin, token or cookie, and is refused with 403, where the
    // session-less browser above got 401.
    EXPECT_EQ(statusOf(rawServiceClient()->Post("/web/v1/seeds/" + id + "/thanks", "{}", "application/json")), 403);
}

TEST_F(Community, OneOpenReportPerUserAndSeedWithAReasonFromTheList)
{
    const std::string id = addSeed("two", "0");
    auto reader = program("reader1");
    // A reason outside the list, or a note one byte over longestReportNote, is refused before
    // anything is stored.
    EXPECT_EQ(reader->reportSeed(id, "no_such_reason", ""), CommunityOutcome::Refused);
    EXPECT_EQ(reader->reportSeed(id, "fake", std::string(longestReportNote + 1, 'x')), CommunityOutcome::Refused);
    EXPECT_EQ(reader->reportSeed(id, "fake", "\xBB\xB5\xC1\xCB"), CommunityOutcome::Done);   // 坏了
    // A second open report by the same user on the same seed is AlreadyReported whatever its
    // reason, and the stored reason stays the first one.
    EXPECT_EQ(reader->reportSeed(id, "harmful", ""), CommunityOutcome::AlreadyReported);
    EXPECT_EQ(ServiceClient(serviceSettings()).reportSeed(id, "fake", ""), CommunityOutcome::NotLoggedIn);

    WebUser web;
    ASSERT_TRUE(web.logIn("reader2", "secret-1"));
    // The web maps the same outcomes to 201 for a new report, 409 for a second open one and 400
    // for an unknown reason.
    EXPECT_EQ(statusOf(web.post("/web/v1/seeds/" + id + "/reports", R"({"reason":"duplicate","note":"同一个"})")), 201);
    EXPECT_EQ(statusOf(web.post("/web/v1/seeds/" + id + "/reports", R"({"reason":"other","note":""})")), 409);
    EXPECT_EQ(statusOf(web.post("/web/v1/seeds/" + id + "/reports", R"({"reason":"bogus","note":""})")), 400);
    // Only the two accepted reports are stored, in the order they came.
    EXPECT_EQ(admin.value("SELECT GROUP_CONCAT(`reason` ORDER BY `id`) FROM dunmerecat.service_report"), "fake,duplicate");
    EXPECT_EQ(admin.value("SELECT HEX(`note`) FROM dunmerecat.service_report WHERE `reporter` = 'reader2'"),
              "CDACD2BBB8F6");   // 同一个, stored as GBK

    // Once a moderator closed it, the same user may report the seed again.
    WebUser moderator;
    ASSERT_TRUE(moderator.logIn("mod1", "secret-1"));
    const std::string reportId = admin.value("SELECT `id` FROM dunmerecat.service_report WHERE `reporter` = 'reader1'");
    EXPECT_EQ(statusOf(moderator.post("/web/v1/moderation/reports/" + reportId + "/close", R"({"reason":"works for me"})")),
              200);
    // A report that is already closed answers 404 to a second close.
    EXPECT_EQ(statusOf(moderator.post("/web/v1/moderation/reports/" + reportId + "/close", R"({"reason":"again"})")), 404);
    EXPECT_EQ(reader->reportSeed(id, "wrong_title", ""), CommunityOutcome::Done);
    const std::string reports = bodyOf(moderator.get("/web/v1/moderation/reports"));
    EXPECT_NE(reports.find("works for me"), std::string::npos) << reports;
    // Two reports are open: reader2's and reader1's new one. The closed report stays in the
    // listing with its closing reason.
    EXPECT_NE(reports.find("\"openReports\":2"), std::string::npos) << reports;
}

TEST_F(Community, UserPageShowsWhatTheAccountPublishedAndNothingPrivate)
{
    const std::string first = addSeed("first", "3");
    const std::string second = addSeed("second", "\xA3\xB5");   // full-width 5, read as the program reads it
    addSeed("someone else's", "100", "reader1");
    SeedThanksState state;
    // One thanks on each of the account's seeds makes thanksReceived 2. The outcomes of these
    // calls are not checked.
    program("reader1")->thankSeed(first, state);
    program("reader2")->thankSeed(second, state);

    ServiceClient anonymous(serviceSettings());
    UserPage page;
    ASSERT_EQ(anonymous.userPage(gbkUser, "", page), CommunityOutcome::Done);
    EXPECT_EQ(page.userName, gbkUser);
    EXPECT_EQ(page.points, "10");
    EXPECT_FALSE(page.created.empty());
    EXPECT_EQ(page.seedCount, 2u);
    // The count 3 plus the full-width 5, read as 5, gives 8. reader1's seed with 100 belongs to
    // another account and is not counted.
    EXPECT_EQ(page.totalDownloads, 8u);
    EXPECT_EQ(page.thanksReceived, 2u);
    ASSERT_EQ(page.seeds.size(), 2u);
    EXPECT_EQ(page.seeds.id(0), second);   // newest first
    EXPECT_EQ(page.seeds.id(1), first);
    EXPECT_EQ(anonymous.userPage("nobody", "", page), CommunityOutcome::NotFound);

    // Paged: one row a page, the cursor to the next.
    auto raw = rawServiceClient();
    // A limit of one row gives the newer seed, plus a next cursor equal to its ID.
    const auto one = raw->Get("/web/v1/users/" + percentEncoded(utf8User) + "?limit=1", {{"Host", webHost}});
    ASSERT_EQ(statusOf(one), 200) << bodyOf(one);
    EXPECT_NE(bodyOf(one).find("\"next\":\"" + second + "\""), std::string::npos) << bodyOf(one);
    EXPECT_NE(bodyOf(one).find("\"userName\":\"" + utf8User + "\""), std::string::npos);
    // Passing that ID as after gives the older seed and an empty next, which ends the paging.
    const auto rest = raw->Get("/web/v1/users/" + percentEncoded(utf8User) + "?limit=1&after=" + second,
                               {{"Host", webHost}});
    EXPECT_NE(bodyOf(rest).find("\"id\":\"" + first + "\""), std::string::npos) << bodyOf(rest);
    EXPECT_NE(bodyOf(rest).find("\"next\":\"\""), std::string::npos);
    // Neither the web page nor the program route, addressed with the GBK bytes, may contain either
    // value given at registration or the text argon2.
    for (const std::string& privateText : {std::string("12345"), std::string("1380000000"), std::string("argon2")}) {
        EXPECT_EQ(bodyOf(one).find(privateText), std::string::npos) << privateText;
        EXPECT_EQ(bodyOf(raw->Get("/v1/users/" + percentEncoded(gbkUser))).find(privateText),
                  std::string::npos);
    }
    EXPECT_EQ(statusOf(raw->Get("/web/v1/users/nobody", {{"Host", webHost}})), 404);
    // Account x is not registered, so the 400 shows that a non-numeric cursor is refused before
    // the name is looked up.
    EXPECT_EQ(statusOf(raw->Get("/web/v1/users/x?after=abc", {{"Host", webHost}})), 400);
}

TEST_F(Community, OrdinaryUsersAreRefusedEveryModerationRoute)
{
    const std::string id = addSeed("three", "0");
    program("reader1")->reportSeed(id, "fake", "");
    const std::string reportId = admin.value("SELECT `id` FROM dunmerecat.service_report");
    struct Route {
        const char* method;
        std::string path;
    };
    // Each of these moderation routes is tried with its own method. Posts carry a reason body.
    const std::vector<Route> routes = {
        {"GET", "/web/v1/moderation/reports"},
        {"GET", "/web/v1/moderation/log"},
        {"POST", "/web/v1/moderation/seeds/" + id + "/hide"},
        {"POST", "/web/v1/moderation/seeds/" + id + "/restore"},
        {"POST", "/web/v1/moderation/accounts/reader2/lock"},
        {"POST", "/web/v1/moderation/accounts/reader2/unlock"},
        {"POST", "/web/v1/moderation/reports/" + reportId + "/close"},
    };
    WebUser ordinary;
    ASSERT_TRUE(ordinary.logIn("reader1", "secret-1"));
    WebUser loggedOut;
    for (const Route& route : routes) {
        SCOPED_TRACE(route.path);
        // Each route must answer 403 with the forbidden code to a logged-in ordinary user, and 401
        // to a browser without a session.
        const bool get = std::string(route.method) == "GET";
        const auto refused = get ? ordinary.get(route.path) : ordinary.post(route.path, R"({"reason":"x"})");
        EXPECT_EQ(statusOf(refused), 403);
        EXPECT_NE(bodyOf(refused).find("\"forbidden\""), std::string::npos) << bodyOf(refused);
        const auto anonymous = get ? loggedOut.get(route.path) : loggedOut.post(route.path, R"({"reason":"x"})");
        EXPECT_EQ(statusOf(anonymous), 401);
    }
    // Nothing happened.
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.sql_new"), "1");
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.service_account_lock"), "0");
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.service_report WHERE `closed` IS NULL"), "1");
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.service_moderation_log WHERE `action` <> 'grant_moderator'"),
              "0");
    // Once revoked, a moderator is an ordinary user.
    WebUser moderator;
    ASSERT_TRUE(moderator.logIn("mod1", "secret-1"));
    EXPECT_EQ(statusOf(moderator.get("/web/v1/moderation/log")), 200);
    ASSERT_EQ(serverCommand("revoke-moderator mod1"), 0);
    // The revocation takes effect on the moderator's session that is already open.
    EXPECT_EQ(statusOf(moderator.get("/web/v1/moderation/log")), 403);
    // Granting to an account that does not exist makes the command fail.
    EXPECT_NE(serverCommand("grant-moderator nobody"), 0);
}

TEST_F(Community, AHiddenSeedLeavesEveryListingAndComesBackTheSameRow)
{
    const std::string keep = addSeed("keep", "1");
    const std::string id = addSeed("hide me", "7");
    const std::vector<Row> before = admin.rows("SELECT * FROM dunmerecat.sql_new WHERE `ID` = " + id);
    const std::string file = "hide me.torrent";
    // This is a small seed text followed by 300 filler bytes, so the file can be compared whole
    // after each move.
    const std::string bytes = "d4:infod6:lengthi1e4:name7:hide mee" + std::string(300, '\x9c');
    // Removing any leftover file of this name first means the hidden-folder checks see only this
    // run's move.
    std::filesystem::remove(ftpHiddenFolder() + file);
    putServerSeed(file, bytes);
    // A report flood from one account hides nothing: only a moderator hides.
    auto reader = program("reader1");
    for (int i = 0; i < 30; ++i)
        reader->reportSeed(id, "harmful", "");
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.sql_new WHERE `ID` = " + id), "1");

    // A direct-mode program reads the database and the file server itself. It runs beside a
    // service client whose first listing is kept, so that its later listings are warm starts.
    DirectCatalogueAccess direct(databaseSettings(), ftpSettings());
    ASSERT_TRUE(direct.open().databaseConnected);
    EXPECT_EQ(direct.listSeeds().size(), 2u);
    ServiceClient warm(serviceSettings());
    EXPECT_EQ(warm.listSeeds().size(), 2u);

    WebUser moderator;
    ASSERT_TRUE(moderator.logIn("mod1", "secret-1"));
    ASSERT_EQ(statusOf(moderator.post("/web/v1/moderation/seeds/" + id + "/hide", R"({"reason":"malware inside"})")), 200);
    // Hiding a seed that is already hidden answers 404.
    EXPECT_EQ(statusOf(moderator.post("/web/v1/moderation/seeds/" + id + "/hide", R"({"reason":"again"})")), 404);
    const SeedRows hidden = direct.listSeeds();
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden.id(0), keep);
    // The program's warm start hears it through the change feed.
    const SeedRows warmHidden = warm.listSeeds();
    EXPECT_TRUE(warm.lastListingWasChanges());
    ASSERT_EQ(warmHidden.size(), 1u);
    EXPECT_EQ(warmHidden.id(0), keep);
    EXPECT_FALSE(direct.findSeed(id).found);
    // A direct-mode client cannot bring it back itself: the rules number every new seed.
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.seed_hidden WHERE `ID` = " + id), "1");
    // Its file left the seed folder, where every client reads, whole.
    EXPECT_FALSE(std::filesystem::exists(ftpSeedFolder() + file));
    EXPECT_EQ(readFileBytes(ftpHiddenFolder() + file), bytes);

    // A new seed took the name meanwhile: the restore is refused, and neither file nor row moves.
    putServerSeed(file, "a newer seed");
    // The restore answers 409 while the seed folder holds another file under that name.
    EXPECT_EQ(statusOf(moderator.post("/web/v1/moderation/seeds/" + id + "/restore", R"({"reason":"too soon"})")),
              409);
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.seed_hidden WHERE `ID` = " + id), "1");
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + file), "a newer seed");
    EXPECT_EQ(readFileBytes(ftpHiddenFolder() + file), bytes);
    // This removes the newer file so that the restore below can succeed.
    std::filesystem::remove(ftpSeedFolder() + file);

    ASSERT_EQ(statusOf(moderator.post("/web/v1/moderation/seeds/" + id + "/restore", R"({"reason":"false alarm"})")),
              200);
    // The restored row equals the row read before the hide in every column, ID included.
    EXPECT_EQ(admin.rows("SELECT * FROM dunmerecat.sql_new WHERE `ID` = " + id), before);
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + file), bytes);
    EXPECT_FALSE(std::filesystem::exists(ftpHiddenFolder() + file));
    EXPECT_EQ(direct.listSeeds().size(), 2u);
    // Both the direct program and the warm client list the seed again.
    EXPECT_EQ(warm.listSeeds().size(), 2u);
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.seed_hidden"), "0");

    // Each action in the log: who, what, which, why; and the log is the service's to add to only.
    const std::vector<Row> log = admin.rows(
        "SELECT `moderator`, `action`, `seed_id`, `reason` FROM dunmerecat.service_moderation_log "
        "WHERE `action` IN ('hide', 'restore') ORDER BY `id`");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (Row{"mod1", "hide", id, "malware inside"}));
    EXPECT_EQ(log[1], (Row{"mod1", "restore", id, "false alarm"}));
    const std::string logJson = bodyOf(moderator.get("/web/v1/moderation/log"));
    EXPECT_NE(logJson.find("malware inside"), std::string::npos);
    // This is checked through the server's grant tables for grantees matching the service
    // account's name, rather than by attempting a change.
    EXPECT_EQ(admin.value("SELECT GROUP_CONCAT(DISTINCT `PRIVILEGE_TYPE` ORDER BY `PRIVILEGE_TYPE`) FROM "
                          "information_schema.TABLE_PRIVILEGES WHERE `TABLE_NAME` = 'service_moderation_log' "
                          "AND `GRANTEE` LIKE '%farrowlind_service%'"),
              "INSERT,SELECT");
}

// A service whose settings name no mover's account must not hide a row whose file it cannot move.
TEST_F(Community, WithoutTheMoversAccountAHideChangesNothing)
{
    const std::string id = addSeed("stays", "3");
    const std::string row = "SELECT * FROM dunmerecat.sql_new WHERE `ID` = " + id;
    const std::vector<Row> before = admin.rows(row);
    putServerSeed("stays.torrent", "d4:infod6:lengthi1e4:name5:stayse");
    // This service of the test's own has an empty drop.hidden_store setting, and its startup log
    // must report the missing account.
    OwnService service(std::map<std::string, std::string>{{"drop.hidden_store", ""}});
    EXPECT_NE(service.log().find("no [hidden_store] account"), std::string::npos);

    WebUser moderator(service.client());
    ASSERT_TRUE(moderator.logIn("mod1", "secret-1"));
    const auto refused = moderator.post("/web/v1/moderation/seeds/" + id + "/hide", R"({"reason":"malware"})");
    // The hide answers 503, and the row, the hidden table and the file in the seed folder all stay
    // as they were.
    EXPECT_EQ(statusOf(refused), 503);
    EXPECT_EQ(admin.rows(row), before);
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.seed_hidden"), "0");
    EXPECT_TRUE(std::filesystem::exists(ftpSeedFolder() + "stays.torrent"));
}

TEST_F(Community, ALockedAccountsOpenSessionsAreRefusedOnTheirNextRequest)
{
    const std::string id = addSeed("four", "0");
    auto reader = program("reader2");
    WebUser readerOnWeb;
    ASSERT_TRUE(readerOnWeb.logIn("reader2", "secret-1"));
    SeedThanksState state;
    ASSERT_EQ(reader->thankSeed(id, state), CommunityOutcome::Done);

    WebUser moderator;
    ASSERT_TRUE(moderator.logIn("mod1", "secret-1"));
    ASSERT_EQ(statusOf(moderator.post("/web/v1/moderation/accounts/reader2/lock", R"({"reason":"flooding"})")), 200);
    EXPECT_EQ(statusOf(moderator.post("/web/v1/moderation/accounts/nobody/lock", R"({"reason":"x"})")), 404);

    // The program's open session is refused on its next call, and the client then counts itself
    // logged out.
    EXPECT_EQ(reader->thankSeed(id, state), CommunityOutcome::NotLoggedIn);
    EXPECT_FALSE(reader->loggedIn());
    EXPECT_EQ(statusOf(readerOnWeb.post("/web/v1/seeds/" + id + "/thanks", "{}")), 401);
    // The web session likewise reports that it is logged out after the lock.
    EXPECT_NE(bodyOf(readerOnWeb.get("/web/v1/session")).find("\"loggedIn\":false"), std::string::npos);
    ServiceClient again(serviceSettings());
    EXPECT_NE(again.logIn("reader2", "secret-1"), LoginResult::LoggedIn);
    // A fresh login by the locked account is refused with status 403.
    EXPECT_EQ(again.lastStatus(), 403);
    // The moderation log route lists the locked accounts.
    EXPECT_NE(bodyOf(moderator.get("/web/v1/moderation/log")).find("\"lockedAccounts\":[\"reader2\"]"), std::string::npos);

    ASSERT_EQ(statusOf(moderator.post("/web/v1/moderation/accounts/reader2/unlock", R"({"reason":"talked to them"})")),
              200);
    // After the unlock, the same client that was refused logs in.
    EXPECT_EQ(again.logIn("reader2", "secret-1"), LoginResult::LoggedIn);
    // Both actions are logged against the account, in order.
    EXPECT_EQ(admin.value("SELECT GROUP_CONCAT(`action` ORDER BY `id`) FROM dunmerecat.service_moderation_log "
                          "WHERE `account` = 'reader2'"),
              "lock,unlock");
}

} // namespace
