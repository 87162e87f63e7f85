// The catalogue service through its contract, against the real database, FTP store and
// service that scripts/local_servers.sh starts.
#include "core/hex_text.h"
#include "core/service_client.h"
#include "core/seed_file_store.h"
#include "core/torrent_info.h"
#include "tests/support/service_environment.h"
#include "tests/support/test_environment.h"
#include "tests/support/torrent_maker.h"

#include "catalogue.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

const std::string gbkTitle = "\xD6\xD6\xD7\xD3 \xB1\xEA\xCC\xE2 '\\";   // 种子 标题 plus a quote and a backslash
const std::string gbkUser = "\xD0\xA1\xC3\xF7";                            // 小明

// The token travels as the hex of its bytes, since a token may hold any byte; the unknown token
// below is 32 bytes of 0x07.
httplib::Headers bearer(const std::string& token)
{
    return {{"Authorization", "Bearer " + hexOf(token)}};
}

// The temporary ofstream is closed at the end of its statement, so the file is complete when the
// path is returned.
std::string writeLocalFile(const ScratchFolder& folder, const std::string& name, const std::string& bytes)
{
    const std::string path = (folder / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

class CatalogueService : public ::testing::Test {
protected:
    // Besides the tables, the service's sessions and the files in the FTP seed folder are removed.
    // This keeps a name left by an earlier test from counting as taken and leaves no old token
    // valid.
    void SetUp() override
    {
        admin.clearTables();
        admin.run("DELETE FROM dunmerecat.service_session");
        for (const auto& entry : std::filesystem::directory_iterator(ftpSeedFolder()))
            std::filesystem::remove(entry.path());
    }

    // A registered account through the service, and a client logged in as it.
    std::unique_ptr<ServiceClient> loggedInClient(const GbkText& account, const GbkText& password = "secret-1")
    {
        // Failures here are EXPECTs, so the client comes back even when registration or log-in
        // failed, and the test carries on. The default password matches rawToken's, so both reach
        // the same account.
        auto client = std::make_unique<ServiceClient>(serviceSettings());
        EXPECT_TRUE(client->registerAccount(account, password, "12345", "1380000000"));
        EXPECT_EQ(client->logIn(account, password), LoginResult::LoggedIn);
        return client;
    }

    // A raw log-in; the token of the reply.
    std::string rawToken(const GbkText& account, const GbkText& password = "secret-1")
    {
        // The request is posted as protobuf to /v1/sessions. If the reply cannot be parsed, the
        // EXPECTs report it and the returned token is empty.
        wire::LoginRequest request;
        request.set_account(account);
        request.set_password(password);
        const auto result = raw->Post("/v1/sessions", request.SerializeAsString(), "application/x-protobuf");
        wire::LoginReply reply;
        EXPECT_EQ(statusOf(result), 200);
        EXPECT_TRUE(reply.ParseFromString(bodyOf(result)));
        return reply.token();
    }

    // User, file name and title go in as hex literals so that their GBK bytes land unchanged. The
    // count is spliced between quotes as given, which lets a test store raw bytes such as a
    // full-width digit.
    void addSeedRow(const std::string& fileName, const std::string& count)
    {
        admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, `donlowd`, `text`) VALUES ("
                  + hexLiteral(gbkUser) + ", " + hexLiteral(fileName) + ", " + hexLiteral(gbkTitle)
                  + ", '1KB', '" + count + "', 'd')");
    }

    // Built for each test: admin reads and writes the tables directly, and raw is a plain HTTP
    // client for requests that ServiceClient does not make.
    AdminDb admin;
    std::unique_ptr<httplib::Client> raw = rawServiceClient();
};

TEST_F(CatalogueService, ListsEveryRowInTheDatabaseOrderWithItsBytesExact)
{
    addSeedRow("a.torrent", "3");
    // The second row has a NULL title and an empty count; the listing gives the NULL title back as
    // an empty field.
    admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, `donlowd`) VALUES ('b', 'b.torrent', NULL, '2KB', '')");
    ServiceClient client(serviceSettings());
    const SessionOpenResult opened = client.open();
    ASSERT_TRUE(opened.databaseConnected);
    ASSERT_EQ(opened.seeds.size(), 2u);
    // ID 1 relies on SetUp leaving the numbering at its start.
    EXPECT_EQ(opened.seeds.field(0, SeedColumn::Id), "1");
    EXPECT_EQ(opened.seeds.field(0, SeedColumn::Username), gbkUser);
    EXPECT_EQ(opened.seeds.field(0, SeedColumn::Title), gbkTitle);
    EXPECT_EQ(opened.seeds.field(0, SeedColumn::Donlowd), "3");
    EXPECT_EQ(opened.seeds.field(1, SeedColumn::Title), "");
    EXPECT_EQ(opened.seeds.field(1, SeedColumn::Dx), "2KB");
    // The time column is filled even though this insert gave no time.
    EXPECT_FALSE(opened.seeds.field(1, SeedColumn::Time).empty());
    EXPECT_EQ(client.lastProblem(), LinkProblem::None);
}

TEST_F(CatalogueService, ListingIsCompressedAndRevalidatedByItsTag)
{
    // Fifty rows make the listing large enough that the gzip body is smaller than the plain one.
    for (int i = 0; i < 50; ++i)
        addSeedRow("s" + std::to_string(i) + ".torrent", "0");
    // With decompression off, body holds the compressed bytes, so the size comparison below
    // compares sizes on the wire.
    raw->set_decompress(false);
    const auto zipped = raw->Get("/v1/seeds", {{"Accept-Encoding", "gzip"}});
    ASSERT_EQ(statusOf(zipped), 200);
    EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
    // The tag is read from the compressed reply and compared below with the plain reply's tag.
    const std::string tag = zipped->get_header_value("ETag");
    ASSERT_FALSE(tag.empty());
    // A plain cache may serve it for the lifetime in the service's settings, then revalidate.
    EXPECT_EQ(zipped->get_header_value("Cache-Control"), "public, max-age=10");

    const auto plain = raw->Get("/v1/seeds");
    ASSERT_EQ(statusOf(plain), 200);
    EXPECT_TRUE(plain->get_header_value("Content-Encoding").empty());
    EXPECT_LT(zipped->body.size(), plain->body.size());
    // Both encodings carry the same tag, so a tag learned from either one revalidates the other.
    EXPECT_EQ(plain->get_header_value("ETag"), tag);

    // The current tag gets 304. A new row changes the listing's tag, so the old tag then gets a
    // full 200.
    EXPECT_EQ(statusOf(raw->Get("/v1/seeds", {{"If-None-Match", tag}})), 304);
    addSeedRow("new.torrent", "0");
    EXPECT_EQ(statusOf(raw->Get("/v1/seeds", {{"If-None-Match", tag}})), 200);
}

TEST_F(CatalogueService, RegistrationForcesThePointsAndStoresOnlyAHash)
{
    ServiceClient client(serviceSettings());
    ASSERT_TRUE(client.registerAccount(gbkUser, "pass'word", "12345", "1380000000"));
    const auto rows = admin.rows("SELECT `pwd`, `jf`, `qq`, `tel` FROM dunmerecat.sql_admin WHERE `username` = "
                                 + hexLiteral(gbkUser));
    ASSERT_EQ(rows.size(), 1u);
    // rfind at position 0 tests that the stored password starts with the argon2id prefix rather
    // than holding the plain text.
    EXPECT_EQ(rows[0][0]->rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(*rows[0][1], "10");
    // The catalogue's rules hold for the service's account too: the QQ number goes to the
    // table no client reads, and the account row keeps it empty.
    EXPECT_EQ(*rows[0][2], "");
    EXPECT_EQ(admin.value("SELECT `qq` FROM dunmerecat.account_contact WHERE `username` = " + hexLiteral(gbkUser)),
              "12345");
    EXPECT_EQ(client.logIn(gbkUser, "pass'word"), LoginResult::LoggedIn);
    EXPECT_EQ(client.userName(), gbkUser);
    EXPECT_EQ(client.points(), "10");
    // The password check is case-sensitive.
    EXPECT_EQ(client.logIn(gbkUser, "PASS'WORD"), LoginResult::WrongCredentials);
    EXPECT_EQ(client.lastProblem(), LinkProblem::None);

    // The name is taken now.
    EXPECT_FALSE(client.registerAccount(gbkUser, "other", "12345", "1380000000"));
    // 409 tells a taken name apart from the 422 of a broken rule.
    EXPECT_EQ(client.lastStatus(), 409);
}

TEST_F(CatalogueService, RegistrationRulesAreAppliedOnTheService)
{
    struct Case {
        const char* account;
        const char* password;
        const char* again;
        const char* qq;
        const char* tel;
        const char* code;
    };
    // Each row breaks one rule, and code is the problem code the service must name. Together the
    // rows show the order of the checks. "ab" with an empty QQ gives empty_field, so emptiness is
    // checked before length. "ab" with differing passwords gives account_too_short, so length
    // comes before the password match. Two characters are too short while three pass, seventeen
    // are too long, and a four-digit QQ and a nine-digit phone number are too short.
    const Case cases[] = {
        {"ab", "p", "p", "", "1380000000", "empty_field"},
        {"ab", "p", "q", "12345", "1380000000", "account_too_short"},
        {"abcdefghijklmnopq", "p", "p", "12345", "1380000000", "account_too_long"},
        {"ab\ncd", "p", "p", "12345", "1380000000", "account_bad_characters"},
        {"ab\x1b[2J", "p", "p", "12345", "1380000000", "account_bad_characters"},
        {"abc\x7f", "p", "p", "12345", "1380000000", "account_bad_characters"},
        {"abc\xff", "p", "p", "12345", "1380000000", "account_bad_characters"},
        {"abc", "p", "P", "12345", "1380000000", "passwords_differ"},
        {"abc", "p", "p", "1234", "1380000000", "qq_too_short"},
        {"abc", "p", "p", "12345", "138000000", "tel_too_short"},
    };
    for (const Case& c : cases) {
        wire::RegisterRequest request;
        request.set_account(c.account);
        request.set_password(c.password);
        request.set_password_again(c.again);
        request.set_qq(c.qq);
        request.set_tel(c.tel);
        const auto result = raw->Post("/v1/accounts", request.SerializeAsString(), "application/x-protobuf");
        EXPECT_EQ(statusOf(result), 422) << c.code;
        EXPECT_EQ(problemCode(result), c.code);
    }
    // None of the refused requests stored an account.
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.sql_admin"), "0");
}

TEST_F(CatalogueService, ForgedRegistrationFieldsAreIgnored)
{
    // Fields 6 to 9 are what a forger would try for points, ID and time; the contract has none.
    wire::RegisterRequest request;
    request.set_account("forger");
    request.set_password("pw");
    request.set_password_again("pw");
    request.set_qq("12345");
    request.set_tel("1380000000");
    // Bytes appended after the serialised message add fields the contract lacks. The message still
    // parses, so the request succeeds, and those fields must have no effect.
    std::string body = request.SerializeAsString();
    body += std::string("\x32\x05") + "99999";   // field 6, bytes
    body += std::string("\x38\x07");             // field 7, varint 7
    body += std::string("\x42\x13") + "2000-01-01 00:00:00";
    ASSERT_EQ(statusOf(raw->Post("/v1/accounts", body, "application/x-protobuf")), 201);
    // The row must still get ID 1, 10 points and a time within the last hour, whatever the extra
    // fields said.
    const auto rows = admin.rows("SELECT `ID`, `jf`, `time` > NOW() - INTERVAL 1 HOUR FROM dunmerecat.sql_admin");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0][0], "1");
    EXPECT_EQ(*rows[0][1], "10");
    EXPECT_EQ(*rows[0][2], "1");
}

TEST_F(CatalogueService, LegacyAccountLogsInAndItsPasswordIsHashedAtOnce)
{
    // A row that holds its password in plain text.
    admin.run("INSERT INTO dunmerecat.sql_admin (`username`, `pwd`, `jf`, `qq`, `tel`) "
              "VALUES ('oldhand', 'plain-pw', '77', '12345', '1380000000')");
    ServiceClient client(serviceSettings());
    EXPECT_EQ(client.logIn("oldhand", "wrong"), LoginResult::WrongCredentials);
    // A wrong password leaves the stored text as it was; only a successful log-in replaces it with
    // a hash.
    EXPECT_EQ(admin.value("SELECT `pwd` FROM dunmerecat.sql_admin"), "plain-pw");
    ASSERT_EQ(client.logIn("oldhand", "plain-pw"), LoginResult::LoggedIn);
    EXPECT_EQ(client.points(), "77");
    EXPECT_EQ(admin.value("SELECT `pwd` FROM dunmerecat.sql_admin").rfind("$argon2id$", 0), 0u);
    // A fresh client logs in again with the same password, this time against the new hash.
    ServiceClient again(serviceSettings());
    EXPECT_EQ(again.logIn("oldhand", "plain-pw"), LoginResult::LoggedIn);
}

TEST_F(CatalogueService, DownloadDeliversTheFileAndRaisesTheCountOnce)
{
    // The file is placed in the store directly, and the row's count starts at 41.
    putServerSeed("a.torrent", "d8:announce3:abce");
    addSeedRow("a.torrent", "41");
    auto client = loggedInClient("downloader");
    const SeedLookup lookup = client->findSeed("1");
    ASSERT_TRUE(lookup.found);
    EXPECT_EQ(lookup.fileName, "a.torrent");
    // findSeed reports the stored count, 41, without raising it; the download below makes it 42.
    EXPECT_EQ(lookup.downloadCount, "41");
    EXPECT_FALSE(client->findSeed("2").found);
    EXPECT_EQ(client->lastProblem(), LinkProblem::None);

    ScratchFolder folder;
    const std::string destination = (folder / "a.torrent").string();
    ASSERT_EQ(client->downloadSeed("1", lookup, destination, {}), TransferOutcome::Done);
    EXPECT_EQ(readFileBytes(destination), "d8:announce3:abce");
    EXPECT_EQ(admin.value("SELECT `donlowd` FROM dunmerecat.sql_new"), "42");

    // An idle service logs out of the store: it holds no sessions there between requests.
    EXPECT_TRUE(waitForFtpSessions(0));

    // A cancelled download counts nothing and leaves nothing.
    const TransferProgress stop = [](std::uint64_t, std::uint64_t) { return false; };
    const std::string other = (folder / "b.torrent").string();
    // The progress callback returns false at its first call, which cancels the transfer.
    EXPECT_EQ(client->downloadSeed("1", lookup, other, stop), TransferOutcome::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(admin.value("SELECT `donlowd` FROM dunmerecat.sql_new"), "42");
}

TEST_F(CatalogueService, FiftyConcurrentDownloadsRaiseTheCountByExactlyFifty)
{
    putServerSeed("busy.torrent", std::string(20000, 'x'));
    addSeedRow("busy.torrent", "\xA3\xB7");   // a full-width 7, read as 7
    // The returned client goes unused; the account is needed for rawToken, whose single token all
    // fifty threads share.
    loggedInClient("crowd");
    const std::string token = rawToken("crowd");
    std::vector<std::future<int>> downloads;
    for (int i = 0; i < 50; ++i)
        downloads.push_back(std::async(std::launch::async, [&token] {
            auto client = rawServiceClient();
            const auto result = client->Get("/v1/seeds/1/file", bearer(token));
            return result && result->body.size() == 20000 ? result->status : 0;
        }));
    for (auto& download : downloads)
        EXPECT_EQ(download.get(), 200);
    // The last count is written once its download has gone out; give it a moment.
    for (int i = 0; i < 50 && admin.value("SELECT `donlowd` FROM dunmerecat.sql_new") != "57"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The stored 7 plus fifty downloads gives 57. The loop above waits for it for up to fifty
    // polls of 100 ms, about five seconds.
    EXPECT_EQ(admin.value("SELECT `donlowd` FROM dunmerecat.sql_new"), "57");
}

TEST_F(CatalogueService, PublishStoresTheFileAndTheRowUnderTheSessionsUser)
{
    auto client = loggedInClient(gbkUser);
    ScratchFolder folder;
    // A real torrent padded to 1500 bytes.
    const std::string seed = torrentOfSize(1500, 1);
    const std::string path = writeLocalFile(folder, "up.torrent", seed);
    const SeedDraft draft{"up.torrent", gbkTitle, "line1\r\nline2", 2};
    std::uint64_t lastTotal = 0;
    // Records the largest total the upload reports. That total must exceed the file's 1500 bytes,
    // so it covers more than the file alone.
    const TransferProgress progress = [&](std::uint64_t, std::uint64_t total) {
        lastTotal = std::max(lastTotal, total);
        return true;
    };
    ASSERT_EQ(client->uploadSeed(LocalSeedFile(path), draft, progress), TransferOutcome::Done);
    EXPECT_TRUE(client->publishSeed(draft));
    EXPECT_GT(lastTotal, 1500u);
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + "up.torrent"), seed);
    const auto rows = admin.rows("SELECT `username`, `file_lj`, `title`, `dx`, `donlowd`, `text` FROM dunmerecat.sql_new");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0][0], gbkUser);
    EXPECT_EQ(*rows[0][1], "up.torrent");
    EXPECT_EQ(*rows[0][2], gbkTitle);
    EXPECT_EQ(*rows[0][3], "2KB");
    EXPECT_EQ(*rows[0][4], "0");
    EXPECT_EQ(*rows[0][5], "line1\r\nline2");

    // The same name again: refused, and the stored file stays as it was.
    const std::string second = writeLocalFile(folder, "second", torrentOfSize(600, 2));
    // A second upload under a taken name is refused, and publishSeed then fails too; the stored
    // file keeps the first upload's bytes.
    EXPECT_EQ(client->uploadSeed(LocalSeedFile(second), draft, {}), TransferOutcome::NameTaken);
    EXPECT_FALSE(client->publishSeed(draft));
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + "up.torrent"), seed);
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.sql_new"), "1");

    // The same seed under another name: refused, nothing stored; the refused name's facts are
    // not kept, so that name can still carry another seed.
    const SeedDraft again{"again.torrent", gbkTitle, "d", 2};
    // The first seed's bytes again under a new name give AlreadyPublished, and no file lands under
    // that name.
    EXPECT_EQ(client->uploadSeed(LocalSeedFile(path), again, {}), TransferOutcome::AlreadyPublished);
    EXPECT_FALSE(client->publishSeed(again));
    EXPECT_FALSE(std::filesystem::exists(ftpSeedFolder() + "again.torrent"));
    const SeedDraft other{"second.torrent", gbkTitle, "d", 1};
    // second.torrent was refused earlier only for its name, so under a free name it goes through,
    // and the row count reaches 2 without a publishSeed call.
    EXPECT_EQ(client->uploadSeed(LocalSeedFile(second), other, {}), TransferOutcome::Done);
    EXPECT_EQ(admin.value("SELECT COUNT(*) FROM dunmerecat.sql_new"), "2");
    const std::optional<TorrentInfo> read = readTorrent(seed);
    ASSERT_TRUE(read);
    // The facts row for the first seed, found by its v1 hash, holds its total size and a file
    // count of 1.
    EXPECT_EQ(admin.value("SELECT CONCAT(`total_size`, ':', `file_count`) FROM dunmerecat.service_seed_facts "
                          "WHERE `info_hash_v1` = '" + infoHashesOf(seed).v1 + "'"),
              std::to_string(read->totalSize) + ":1");
}

TEST_F(CatalogueService, PublishKeepsTheSizeLimitAndTheNameRules)
{
    loggedInClient("publisher");
    const std::string token = rawToken("publisher");
    struct Case {
        std::string fileName;
        std::size_t bytes;
        int status;
        const char* code;
        bool torrent = true;
    };
    // 1048576 bytes is accepted and stored as 1024KB, while one more byte gets 413. A Windows path
    // is cut to its last part, bare.torrent, and its 1000 bytes show as 1KB.
    const Case cases[] = {
        {"limit.torrent", 1048576, 201, ""},
        {"over.torrent", 1048577, 413, "too_large"},
        {"C:\\seeds\\bare.torrent", 1000, 201, ""},
        {"..", 1000, 422, "bad_name"},
        {".farrowlind-x.part", 1000, 422, "bad_name"},
        {"dir/", 1000, 422, "bad_name"},
        {"", 1000, 422, "empty_field"},
        {"text.torrent", 1000, 422, "not_torrent", false},
    };
    // Raised before each use, so every generated torrent gets a different second argument, from 11
    // up.
    unsigned char salt = 10;
    for (const Case& c : cases) {
        wire::PublishRequest request;
        request.set_file_name(c.fileName);
        request.set_title("t");
        request.set_description("d");
        request.set_content(c.torrent ? torrentOfSize(c.bytes, ++salt) : std::string(c.bytes, 'z'));
        const auto result = raw->Post("/v1/seeds", bearer(token), request.SerializeAsString(), "application/x-protobuf");
        EXPECT_EQ(statusOf(result), c.status) << c.fileName;
        EXPECT_EQ(problemCode(result), c.code) << c.fileName;
    }
    // Only the two accepted uploads have rows, listed in ID order.
    EXPECT_EQ(admin.value("SELECT GROUP_CONCAT(`file_lj`, ':', `dx` ORDER BY `ID`) FROM dunmerecat.sql_new"),
              "limit.torrent:1024KB,bare.torrent:1KB");
    EXPECT_FALSE(std::filesystem::exists(ftpSeedFolder() + "over.torrent"));
    EXPECT_FALSE(std::filesystem::exists(ftpSeedFolder() + "text.torrent"));
}

TEST_F(CatalogueService, APublishCanNameNoOtherUser)
{
    loggedInClient("honest");
    loggedInClient("victim");
    const std::string token = rawToken("honest");
    wire::PublishRequest request;
    request.set_file_name("mine.torrent");
    request.set_title("t");
    request.set_description("d");
    request.set_content(torrentOfSize(400, 3));
    std::string body = request.SerializeAsString();
    // Unknown fields a forger might hope the service reads: a user name, an ID, a count.
    body += std::string("\x2A\x06") + "victim";
    body += std::string("\x32\x03") + "999";
    body += std::string("\x3A\x04") + "5000";
    // The extra fields do not stop the request, and the resulting row names the token's user with
    // ID 1 and a count of 0.
    ASSERT_EQ(statusOf(raw->Post("/v1/seeds", bearer(token), body, "application/x-protobuf")), 201);
    const auto rows = admin.rows("SELECT `username`, `ID`, `donlowd` FROM dunmerecat.sql_new");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0][0], "honest");
    EXPECT_EQ(*rows[0][1], "1");
    EXPECT_EQ(*rows[0][2], "0");
}

TEST_F(CatalogueService, NoReplyEverCarriesAHashAQqNumberOrAPhoneNumber)
{
    ServiceClient registrar(serviceSettings());
    // The QQ and phone values are distinctive markers, easy to find in any reply.
    ASSERT_TRUE(registrar.registerAccount("private", "pw-private", "QQ-778899", "TEL-5550001234"));
    const std::string hash = admin.value("SELECT `pwd` FROM dunmerecat.sql_admin");
    putServerSeed("p.torrent", "seed");
    addSeedRow("p.torrent", "0");
    const std::string token = rawToken("private", "pw-private");

    // Replies are gathered from the listing, one seed, its file, metrics, health, and a good and a
    // failed log-in. Every body and header is then searched.
    std::vector<httplib::Result> replies;
    replies.push_back(raw->Get("/v1/seeds"));
    replies.push_back(raw->Get("/v1/seeds/1"));
    replies.push_back(raw->Get("/v1/seeds/1/file", bearer(token)));
    replies.push_back(raw->Get("/metrics"));
    replies.push_back(raw->Get("/healthz"));
    wire::LoginRequest login;
    login.set_account("private");
    login.set_password("pw-private");
    replies.push_back(raw->Post("/v1/sessions", login.SerializeAsString(), "application/x-protobuf"));
    login.set_password("wrong");
    replies.push_back(raw->Post("/v1/sessions", login.SerializeAsString(), "application/x-protobuf"));
    for (const auto& reply : replies) {
        ASSERT_TRUE(reply);
        std::string everything = reply->body;
        for (const auto& [name, value] : reply->headers)
            everything += name + ": " + value + "\n";
        EXPECT_EQ(everything.find(hash), std::string::npos);
        EXPECT_EQ(everything.find("$argon2id$"), std::string::npos);
        EXPECT_EQ(everything.find("QQ-778899"), std::string::npos);
        EXPECT_EQ(everything.find("TEL-5550001234"), std::string::npos);
    }
    // Nor does the service's log.
    const std::string log = readFileBytes(runDirectory() + "/service/service.log");
    EXPECT_EQ(log.find(hexOf(token)), std::string::npos);
    EXPECT_EQ(log.find("pw-private"), std::string::npos);
}

TEST_F(CatalogueService, UnknownExpiredAndClosedSessionsAreRefused)
{
    putServerSeed("s.torrent", "seed");
    addSeedRow("s.torrent", "0");
    loggedInClient("sessions");
    const std::string token = rawToken("sessions");
    EXPECT_EQ(statusOf(raw->Get("/v1/seeds/1/file", bearer(token))), 200);

    // These are 32 bytes no session was given for, a non-hex token, another scheme, and no header
    // at all; each gets the same 401 and code.
    const std::string unknown(32, '\x07');
    const httplib::Headers refusedHeaders[] = {
        bearer(unknown), {{"Authorization", "Bearer xyz"}}, {{"Authorization", "Basic abc"}}, {}};
    for (const auto& headers : refusedHeaders) {
        const auto result = raw->Get("/v1/seeds/1/file", headers);
        EXPECT_EQ(statusOf(result), 401);
        EXPECT_EQ(problemCode(result), "session_expired");
    }

    // Two days idle ends the session, even though the token was used just before.
    admin.run("UPDATE dunmerecat.service_session SET `last_seen` = NOW() - INTERVAL 2 DAY");
    EXPECT_EQ(statusOf(raw->Get("/v1/seeds/1/file", bearer(token))), 401);

    // Log-out ends a session at once; the service client then is logged out and told why.
    auto client = loggedInClient("leaver");
    const std::string leaverToken = rawToken("leaver");
    // The leaver's raw session ends with 204, and the next use of that token is refused.
    EXPECT_EQ(statusOf(raw->Delete("/v1/sessions/current", bearer(leaverToken))), 204);
    EXPECT_EQ(statusOf(raw->Get("/v1/seeds/1/file", bearer(leaverToken))), 401);
    // Removing every session makes the client's stored token stale, so its next request learns of
    // the expiry.
    admin.run("DELETE FROM dunmerecat.service_session");
    ScratchFolder folder;
    // The refused download gives Failed, and the client marks itself logged out with
    // SessionExpired.
    EXPECT_EQ(client->downloadSeed("1", {}, (folder / "x").string(), {}), TransferOutcome::Failed);
    EXPECT_EQ(client->lastProblem(), LinkProblem::SessionExpired);
    EXPECT_FALSE(client->loggedIn());
    // Only the first download at the top of the test raised the count from 0; none of the refused
    // requests moved it.
    EXPECT_EQ(admin.value("SELECT `donlowd` FROM dunmerecat.sql_new"), "1");

    // The client's own log-out, sent on the connection its log-in's POST used, ends the session
    // on the service at once.
    auto quitter = loggedInClient("quitter");
    // Exactly one session exists, the quitter's, since all others were deleted above.
    ASSERT_EQ(admin.value("SELECT count(*) FROM dunmerecat.service_session"), "1");
    const auto started = std::chrono::steady_clock::now();
    quitter->logOut();
    EXPECT_EQ(quitter->lastStatus(), 204);
    // The log-out must finish within five seconds and leave no session behind.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(admin.value("SELECT count(*) FROM dunmerecat.service_session"), "0");
}

TEST_F(CatalogueService, ASessionEndsAtItsGreatestAgeHoweverOftenItIsUsed)
{
    putServerSeed("s.torrent", "seed");
    addSeedRow("s.torrent", "0");
    loggedInClient("old-timer");
    const std::string token = rawToken("old-timer");
    // Used a moment ago each time: only the age from the log-in decides.
    const struct {
        const char* age;
        int status;
    } cases[] = {{"29 DAY", 200}, {"30 DAY + INTERVAL 1 MINUTE", 200}, {"30 DAY - INTERVAL 1 MINUTE", 401},
                 {"400 DAY", 401}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        // The age is spliced after "NOW() - INTERVAL". So "30 DAY + INTERVAL 1 MINUTE" means one
        // minute under thirty days old and is accepted, while "30 DAY - INTERVAL 1 MINUTE" means
        // one minute over and is refused. last_seen is reset to now each time.
        admin.run(std::string("UPDATE dunmerecat.service_session SET `created` = NOW() - INTERVAL ") + c.age
                  + ", `last_seen` = NOW()");
        const auto result = raw->Get("/v1/seeds/1/file", bearer(token));
        EXPECT_EQ(statusOf(result), c.status);
        if (c.status == 401) {
            EXPECT_EQ(problemCode(result), "session_expired");
        }
    }
    // A log-in after that gets a new session of its own.
    EXPECT_EQ(statusOf(raw->Get("/v1/seeds/1/file", bearer(rawToken("old-timer")))), 200);
}

TEST_F(CatalogueService, MalformedTruncatedAndOversizedBodiesGet4xxAndTheServiceStaysUp)
{
    wire::LoginRequest login;
    login.set_account("someone");
    login.set_password("pw");
    const std::string valid = login.SerializeAsString();
    struct Case {
        const char* what;
        const char* path;
        std::string body;
        int status;
    };
    // Malformed bodies get 400, a 3 MiB body gets 413, and a publish with no token gets 401
    // whatever its body. A 300-byte account name on log-in is refused as a malformed body.
    const Case cases[] = {
        {"garbage", "/v1/sessions", "\xFF\xFF\xFF\xFF\xFF", 400},
        {"truncated", "/v1/sessions", valid.substr(0, valid.size() - 3), 400},
        {"long field", "/v1/sessions", [] {
             wire::LoginRequest l;
             l.set_account(std::string(300, 'a'));
             return l.SerializeAsString();
         }(), 400},
        {"bad wire type", "/v1/accounts", std::string("\x0F\x01"), 400},
        {"oversized", "/v1/accounts", std::string(3 * 1024 * 1024, 'x'), 413},
        {"unauthorised publish", "/v1/seeds", "\x00", 401},
    };
    for (const Case& c : cases) {
        const auto result = raw->Post(c.path, c.body, "application/x-protobuf");
        EXPECT_EQ(statusOf(result), c.status) << c.what;
    }
    // Non-numeric seed IDs, one of them carrying a quote and spaces, get 404 as unknown routes.
    EXPECT_EQ(statusOf(raw->Get("/v1/seeds/abc")), 404);
    EXPECT_EQ(statusOf(raw->Get("/v1/seeds/1%27%20or%201=1")), 404);
    EXPECT_EQ(statusOf(raw->Get("/nothing")), 404);
    // The health check after the bad requests shows that the service still answers.
    EXPECT_EQ(statusOf(raw->Get("/healthz")), 200);
}

TEST_F(CatalogueService, MetricsCountRequestsByRouteAndStatus)
{
    // One listing is made first, so the list route's counter with status 200 exists.
    raw->Get("/v1/seeds");
    const auto metrics = raw->Get("/metrics");
    ASSERT_EQ(statusOf(metrics), 200);
    // The checks expect Prometheus text format: a counter labelled by route and status, the +Inf
    // bucket of a duration histogram, and the sessions gauge.
    EXPECT_NE(metrics->body.find("farrowlind_requests_total{route=\"list\",status=\"200\"}"), std::string::npos);
    EXPECT_NE(metrics->body.find("farrowlind_request_duration_seconds_bucket{route=\"list\",le=\"+Inf\"}"),
              std::string::npos);
    EXPECT_NE(metrics->body.find("farrowlind_sessions "), std::string::npos);
}

} // namespace
