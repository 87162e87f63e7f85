// Runs against the operator kit's own servers, started by tests/deploy/test_kit.sh as deploy/
// sets them up: what a holder of the shared password tries with it is refused, while the
// program's own roads (register, log in, publish, list, download) still pass.
#include "core/account_service.h"
#include "core/client_session.h"
#include "core/seed_catalogue.h"
#include "core/seed_file_store.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

// A connection of its own over TLS, as an attacker with the settings file would open one, or
// as the kit's administrator.
class RawConnection {
public:
    // Opens a separate connection to the dunmerecat database as the given account. It uses the
    // host and port of databaseSettings, the gb2312 character set, and TLS checked against the CA
    // file. A failed connect throws with the server's message, so a fixture member that cannot
    // connect fails the test before it starts. connection_ is already built at that point, so
    // mysql_close still runs.
    RawConnection(const std::string& user, const std::string& password)
        : connection_(mysql_init(nullptr), &mysql_close)
    {
        const DatabaseSettings db = databaseSettings();
        const std::string ca = setting("database", "ca_file");
        // mysql_options takes this flag by address, so it is held in a variable.
        const my_bool verify = 1;
        mysql_options(connection_.get(), MYSQL_SET_CHARSET_NAME, "gb2312");
        mysql_options(connection_.get(), MYSQL_OPT_SSL_CA, ca.c_str());
        mysql_options(connection_.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
        if (!mysql_real_connect(connection_.get(), db.host.c_str(), user.c_str(), password.c_str(),
                                "dunmerecat", db.port, nullptr, 0))
            throw std::runtime_error(std::string("connect as ") + user + ": " + mysql_error(connection_.get()));
    }

    // Whether the server took the statement.
    bool run(const std::string& sql)
    {
        // Any server error yields false. The result set is fetched and freed so that the
        // connection is ready for the next statement; for statements that return no rows,
        // mysql_store_result gives null.
        if (mysql_real_query(connection_.get(), sql.data(), sql.size()) != 0)
            return false;
        mysql_free_result(mysql_store_result(connection_.get()));
        return true;
    }

    // Unlike run, a failed query or an empty result throws, because callers read a value they
    // expect to exist. SQL NULL comes back as nullopt, and the length from mysql_fetch_lengths
    // keeps any bytes past a NUL.
    std::optional<std::string> value(const std::string& sql)
    {
        if (mysql_real_query(connection_.get(), sql.data(), sql.size()) != 0)
            throw std::runtime_error("query failed: " + sql + ": " + mysql_error(connection_.get()));
        std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(connection_.get()),
                                                                       &mysql_free_result);
        MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
        if (!row)
            throw std::runtime_error("no row from: " + sql);
        if (!row[0])
            return std::nullopt;
        return std::string(row[0], mysql_fetch_lengths(result.get())[0]);
    }

    // NULL turns into the text "NULL", so a failed comparison still shows what was there.
    std::string text(const std::string& sql) { return value(sql).value_or("NULL"); }

private:
    std::unique_ptr<MYSQL, decltype(&mysql_close)> connection_;
};

// The program's own database account from the settings file, the account the kit's rules are aimed
// at.
RawConnection asClient()
{
    return {setting("database", "user"), setting("database", "password")};
}

// The test_admin account, which the rules spare and which the fixture uses to set up and inspect
// the tables.
RawConnection asAdministrator()
{
    return {setting("test_admin", "user"), setting("test_admin", "password")};
}

// Names every column in table order with the ID first; callers append the values and the closing
// parenthesis.
const std::string seedInsertHead =
    "INSERT INTO `dunmerecat`.`sql_new` (`ID`, `username`, `file_lj`, `time`, `title`, `dx`, `donlowd`, `text`) VALUES (";
const std::string accountInsertHead =
    "INSERT INTO `dunmerecat`.`sql_admin` (`ID`, `username`, `pwd`, `jf`, `qq`, `tel`, `time`) VALUES (";

class KitRules : public ::testing::Test {
protected:
    // The three tables are emptied, then account owner and seed a.torrent with a count of 5 are
    // added. The tests compare against one account, one seed and a count of "5", and TRUNCATE
    // restarts the numbering, so both rows have ID 1.
    void SetUp() override
    {
        for (const char* table : {"sql_new", "sql_admin", "account_contact"})
            admin.run(std::string("TRUNCATE TABLE dunmerecat.") + table);
        admin.run("INSERT INTO dunmerecat.sql_admin (username, pwd, jf) VALUES ('owner', 'x', '10')");
        admin.run("INSERT INTO dunmerecat.sql_new (username, file_lj, title, dx, donlowd, text) "
                  "VALUES ('owner', 'a.torrent', 'A', '1KB', '5', 'd')");
    }

    // COUNT(*) is read through the administrator, so refusals on the client connection cannot hide
    // rows.
    std::string rowCount(const char* table)
    {
        return admin.text(std::string("SELECT COUNT(*) FROM dunmerecat.") + table);
    }

    // Both connections open when the fixture is built, before SetUp runs; admin opens first
    // because of the declaration order.
    RawConnection admin = asAdministrator();
    RawConnection client = asClient();
};

} // namespace

// The program's whole road on the kit's servers: register, log in, upload and publish, list,
// look up, download and count.
TEST(KitRoads, TheProgramRegistersLogsInPublishesListsAndDownloads)
{
    // This test has no fixture: the tables are emptied so that the account and seed the program
    // makes are the first rows.
    RawConnection admin = asAdministrator();
    for (const char* table : {"sql_new", "sql_admin", "account_contact"})
        admin.run(std::string("TRUNCATE TABLE dunmerecat.") + table);
    ClientSession session{databaseSettings()};
    ASSERT_TRUE(session.open().databaseConnected);
    AccountService accounts{session};
    // The quote in the password checks that the program's statements carry it intact; a new
    // account is expected to start with 10 points.
    ASSERT_TRUE(accounts.registerAccount("kituser", "pass'word", "12345", "1380013800"));
    ASSERT_EQ(accounts.logIn("kituser", "pass'word"), LoginResult::LoggedIn);
    EXPECT_EQ(session.points, "10");

    const ScratchFolder folder;
    // A small bencoded dictionary rather than a full torrent; the upload and the download are
    // compared byte for byte.
    const std::string seed = "d8:announce4:kite";
    const std::string local = (folder / "kit.torrent").string();
    std::ofstream(local, std::ios::binary) << seed;
    SeedFileStore store{ftpSettings()};
    ASSERT_TRUE(store.connectStore());
    ASSERT_EQ(store.uploadSeedFile(local, "kit.torrent"), TransferOutcome::Done);
    SeedCatalogue catalogue{session.db};
    ASSERT_TRUE(catalogue.publishSeed(session.userName, "kit.torrent", "Kit seed", 1, "short"));

    const SeedRows seeds = catalogue.listSeeds();
    ASSERT_EQ(seeds.size(), 1u);
    EXPECT_EQ(seeds.field(0, SeedColumn::Username), "kituser");
    EXPECT_EQ(seeds.field(0, SeedColumn::Donlowd), "0");
    // The ID is read from the listing rather than assumed.
    const std::string id(seeds.field(0, SeedColumn::Id));
    const SeedLookup lookup = catalogue.findSeed(id);
    ASSERT_TRUE(lookup.found);
    const std::string fetched = (folder / "fetched.torrent").string();
    ASSERT_EQ(store.downloadSeedFile(lookup.fileName, fetched), TransferOutcome::Done);
    EXPECT_EQ(readFileBytes(fetched), seed);
    // bumpDownloadCount is given the count that findSeed read, "0", and the listing then shows
    // "1".
    ASSERT_TRUE(catalogue.bumpDownloadCount(id, lookup.downloadCount));
    EXPECT_EQ(catalogue.listSeeds().field(0, SeedColumn::Donlowd), "1");
}

// Statements an honest program never sends: each is refused and changes nothing.
TEST_F(KitRules, WritesTheProgramNeverMakesAreRefused)
{
    const std::string hugeTitle(65535, 'x');
    const struct {
        const char* what;
        std::string sql;
    } attacks[] = {
        {"an account at the last number", accountInsertHead + "4294967295, 'late', 'x', '10', '12345', '1234567890', CURRENT_TIMESTAMP)"},
        {"an account at a chosen number", "INSERT INTO sql_admin (ID, username, pwd) VALUES (77, 'late', 'x')"},
        {"the same, ignoring errors", "INSERT IGNORE INTO sql_admin (ID, username, pwd) VALUES (77, 'late', 'x')"},
        {"a seed at the last number", seedInsertHead + "4294967295, 'owner', 'b.torrent', CURRENT_TIMESTAMP, 'T', '1KB', '0', 'd')"},
        {"a seed under no account", seedInsertHead + "NULL, 'nobody', 'b.torrent', CURRENT_TIMESTAMP, 'T', '1KB', '0', 'd')"},
        {"a seed under no name", "INSERT INTO sql_new (file_lj, dx) VALUES ('b.torrent', '1KB')"},
        {"a name that climbs out", seedInsertHead + "NULL, 'owner', '../../etc/x', CURRENT_TIMESTAMP, 'T', '1KB', '0', 'd')"},
        {"a name with a folder", seedInsertHead + "NULL, 'owner', 'a/b.torrent', CURRENT_TIMESTAMP, 'T', '1KB', '0', 'd')"},
        {"the folder itself", seedInsertHead + "NULL, 'owner', '.', CURRENT_TIMESTAMP, 'T', '1KB', '0', 'd')"},
        {"the folder above", seedInsertHead + "NULL, 'owner', '..', CURRENT_TIMESTAMP, 'T', '1KB', '0', 'd')"},
        {"an upload on its way", seedInsertHead + "NULL, 'owner', '.farrowlind-0123456789abcdef.part', CURRENT_TIMESTAMP, 'T', '1KB', '0', 'd')"},
        {"an empty name", seedInsertHead + "NULL, 'owner', '', CURRENT_TIMESTAMP, 'T', '1KB', '0', 'd')"},
        {"a name with a line break", seedInsertHead + "NULL, 'owner', 'a\\r\\nDELE b', CURRENT_TIMESTAMP, 'T', '1KB', '0', 'd')"},
        {"a longer title than the window takes", seedInsertHead + "NULL, 'owner', 'b.torrent', CURRENT_TIMESTAMP, '" + hugeTitle + "', '1KB', '0', 'd')"},
        {"a 21-byte description", seedInsertHead + "NULL, 'owner', 'b.torrent', CURRENT_TIMESTAMP, 'T', '1KB', '0', '123456789012345678901')"},
        {"a size above the limit", seedInsertHead + "NULL, 'owner', 'b.torrent', CURRENT_TIMESTAMP, 'T', '1025KB', '0', 'd')"},
        {"a script as size", seedInsertHead + "NULL, 'owner', 'b.torrent', CURRENT_TIMESTAMP, 'T', '<script>', '0', 'd')"},
        {"a script as every count", "UPDATE sql_new SET donlowd = '<script>'"},
        {"the same, ignoring errors", "UPDATE IGNORE sql_new SET donlowd = '<script>'"},
        {"a count raised by more than one", "UPDATE  `dunmerecat`.`sql_new` SET  `donlowd` =  '100' WHERE  `sql_new`.`ID` ='1'"},
        {"a count written back", "UPDATE  `dunmerecat`.`sql_new` SET  `donlowd` =  '5' WHERE  `sql_new`.`ID` ='1'"},
        {"a count lowered", "UPDATE  `dunmerecat`.`sql_new` SET  `donlowd` =  '4' WHERE  `sql_new`.`ID` ='1'"},
        {"a count with a padding", "UPDATE  `dunmerecat`.`sql_new` SET  `donlowd` =  '06' WHERE  `sql_new`.`ID` ='1'"},
        {"the contact numbers read", "SELECT * FROM account_contact"},
    };
    // Each statement goes through the program's own account, and the checks after it use the
    // administrator. The expected counts come from SetUp and are not restored between statements,
    // so a statement the server took would also fail the checks of every statement after it.
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.what);
        EXPECT_FALSE(client.run(attack.sql));
        EXPECT_EQ(rowCount("sql_admin"), "1");
        EXPECT_EQ(rowCount("sql_new"), "1");
        EXPECT_EQ(admin.text("SELECT donlowd FROM dunmerecat.sql_new"), "5");
    }
    // The numbering was never moved: the program's next rows still get numbers.
    ClientSession session{databaseSettings()};
    ASSERT_TRUE(session.open().databaseConnected);
    EXPECT_TRUE(AccountService(session).registerAccount("newcomer", "pw", "12345", "1234567890"));
    EXPECT_TRUE(SeedCatalogue(session.db).publishSeed("newcomer", "n.torrent", "N", 2, "d"));
    EXPECT_EQ(admin.text("SELECT MAX(ID) FROM dunmerecat.sql_admin"), "2");
    EXPECT_EQ(admin.text("SELECT MAX(ID) FROM dunmerecat.sql_new"), "2");
}

// A session that has the server keep a 0 it gives (NO_AUTO_VALUE_ON_ZERO) still gets no row 0:
// such a row would be listed before every other. Whatever numbers were asked for, none is kept.
TEST_F(KitRules, RowZeroIsRefusedWhateverTheSessionsMode)
{
    // The session is allowed to set this mode, so the attempts below run with it in force.
    ASSERT_TRUE(client.run("SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO'"));
    const struct {
        const char* what;
        std::string sql;
    } attempts[] = {
        {"a seed at 0", seedInsertHead + "0, 'owner', 'b.torrent', CURRENT_TIMESTAMP, 'T', '1KB', '0', 'd')"},
        {"a seed at '0'", "INSERT INTO sql_new (ID, username, file_lj, dx) VALUES ('0', 'owner', 'b.torrent', '1KB')"},
        {"an account at 0", accountInsertHead + "0, 'zero', 'x', '10', '', '', CURRENT_TIMESTAMP)"},
        {"an account at 0, ignoring errors", "INSERT IGNORE INTO sql_admin (ID, username, pwd) VALUES (0, 'zero', 'x')"},
        {"two rows, the second at 0", "INSERT INTO sql_admin (ID, username, pwd) VALUES (NULL, 'one', 'x'), (0, 'zero', 'x')"},
    };
    // account_contact must stay empty too: none of the refused account inserts may leave a row
    // there.
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.what);
        EXPECT_FALSE(client.run(attempt.sql));
        EXPECT_EQ(rowCount("sql_admin"), "1");
        EXPECT_EQ(rowCount("sql_new"), "1");
        EXPECT_EQ(admin.text("SELECT COUNT(*) FROM dunmerecat.account_contact"), "0");
    }
    // The numbers the server gives still come, in that session's mode too.
    EXPECT_TRUE(client.run(seedInsertHead + "NULL, 'owner', 'b.torrent', CURRENT_TIMESTAMP, 'T', '1KB', '0', 'd')"));
    EXPECT_EQ(admin.text("SELECT MIN(ID) FROM dunmerecat.sql_new"), "1");
    EXPECT_EQ(rowCount("sql_new"), "2");
}

// What the server decides for itself is decided by it, whatever the statement says.
TEST_F(KitRules, PointsCountsAndTimesAreTheServers)
{
    // SET timestamp moves NOW() and CURRENT_TIMESTAMP for this session only. The statements below
    // also give literal times, 99999 points and a count of 999.
    EXPECT_TRUE(client.run("SET timestamp = 946684800"));   // a session's own clock: 2000-01-01
    ASSERT_TRUE(client.run(accountInsertHead + "NULL, 'rich', 'x', '99999', '12345', '1234567890', '2000-01-01')"));
    ASSERT_TRUE(client.run(seedInsertHead + "NULL, 'owner', 'b.torrent', '2000-01-01', 'T', '1KB', '999', 'd')"));
    // The stored points and count are 10 and 0, not the values the statements gave.
    EXPECT_EQ(admin.text("SELECT jf FROM dunmerecat.sql_admin WHERE username = 'rich'"), "10");
    EXPECT_EQ(admin.text("SELECT donlowd FROM dunmerecat.sql_new WHERE file_lj = 'b.torrent'"), "0");
    // Rows other than SetUp's (ID > 1) must have a time within the last hour of the
    // administrator's clock; the comparison yields 1 for true.
    for (const char* table : {"sql_admin", "sql_new"})
        EXPECT_EQ(admin.text(std::string("SELECT MIN(`time`) > NOW() - INTERVAL 1 HOUR FROM dunmerecat.") + table
                             + " WHERE ID > 1"),
                  "1")
            << table;
}

// The QQ and phone numbers of a registration land where no client can read them.
TEST_F(KitRules, ContactNumbersAreKeptFromEveryClient)
{
    // Registration goes through the program's AccountService, not through a raw statement.
    ClientSession session{databaseSettings()};
    ASSERT_TRUE(session.open().databaseConnected);
    ASSERT_TRUE(AccountService(session).registerAccount("private", "pw", "54321", "13800138000"));
    // CONCAT of two empty strings is "|". Had either column been NULL, CONCAT would give NULL and
    // text() would return "NULL", so this checks that both columns are empty strings.
    EXPECT_EQ(client.text("SELECT CONCAT(qq, '|', tel) FROM sql_admin WHERE username = 'private'"), "|");
    EXPECT_EQ(admin.text("SELECT CONCAT(qq, '|', tel) FROM dunmerecat.account_contact WHERE username = 'private'"),
              "54321|13800138000");
    // The client may not read account_contact at all.
    EXPECT_FALSE(client.run("SELECT qq FROM account_contact"));
}

// The count the program writes for every odd count the fixtures hold is taken, and no other.
TEST_F(KitRules, EveryOddCountTakesExactlyTheProgramsNextCount)
{
    // nullopt is stored as SQL NULL. The numbers sit at and beyond the 32-bit signed limits, and
    // the byte strings mix GBK characters with or without digits.
    const std::optional<std::string> counts[] = {
        std::nullopt, "", "0", "5", "41", "-3", "12abc", "abc", "  \t+7", "2147483647", "2147483648",
        "99999999999", "-2147483648", "-99999999999",
        "\xa3\xb4\xa3\xb1",                    // full-width digits
        "\xa1\xa1\xa3\xad\xa3\xb3",            // full-width blank and minus
        "\xa3\xab" "5",                        // full-width plus
        "\xd6\xd0" "5",                        // a Chinese character first
        "5\xa3",                               // a lone lead byte at the end
        "\xa3\xb1\xa3\xb2\xd6\xd0",            // full-width digits, then a Chinese character
    };
    ClientSession session{databaseSettings()};
    ASSERT_TRUE(session.open().databaseConnected);
    SeedCatalogue catalogue{session.db};
    for (const auto& count : counts) {
        SCOPED_TRACE(count ? hexLiteral(*count) : "NULL");
        // hexLiteral writes the bytes as they are, whatever the connection's character set.
        admin.run("UPDATE dunmerecat.sql_new SET donlowd = " + (count ? hexLiteral(*count) : "NULL"));
        const SeedLookup lookup = catalogue.findSeed("1");
        ASSERT_TRUE(lookup.found);
        // The program's own parse of the stored text, plus one, is the one value the server must
        // accept. For "5" that value is 6, so 7 and 5 must be refused.
        const std::int64_t next = SeedCatalogue::parseDownloadCount(lookup.downloadCount) + 1;
        for (const std::int64_t wrong : {next + 1, next - 1})
            EXPECT_FALSE(client.run("UPDATE  `dunmerecat`.`sql_new` SET  `donlowd` =  '" + std::to_string(wrong)
                                    + "' WHERE  `sql_new`.`ID` ='1'"));
        // bumpDownloadCount gets the stored text as findSeed returned it, and the value read back
        // must be next in decimal.
        EXPECT_TRUE(catalogue.bumpDownloadCount("1", lookup.downloadCount));
        EXPECT_EQ(admin.text("SELECT donlowd FROM dunmerecat.sql_new"), std::to_string(next));
    }
}

// Administrators are spared, and only they: another account of ours with wider grants gets the
// rules, and while an anonymous account (which takes any log-in name) exists, nobody is spared.
TEST_F(KitRules, OnlyAdministratorsAreSpared)
{
    // This row breaks several rules at once: a chosen ID, an unknown user, a path that climbs, a
    // size not in KB and a count that is not a number. The administrator may write it, and it is
    // deleted again at once.
    const std::string oddSeed = "INSERT INTO dunmerecat.sql_new (ID, username, file_lj, dx, donlowd) "
                                "VALUES (100, 'nobody', '../x', 'big', 'odd')";
    EXPECT_TRUE(admin.run(oddSeed));
    admin.run("DELETE FROM dunmerecat.sql_new WHERE ID = 100");

    // A second account with SELECT, INSERT and UPDATE on the database, and TLS required, is still
    // held to the rules.
    admin.run("CREATE USER kit_service@'127.0.0.1' IDENTIFIED BY 'service-password' REQUIRE SSL");
    admin.run("GRANT SELECT, INSERT, UPDATE ON dunmerecat.* TO kit_service@'127.0.0.1'");
    RawConnection service("kit_service", "service-password");
    EXPECT_FALSE(service.run(oddSeed));
    EXPECT_FALSE(service.run("UPDATE dunmerecat.sql_new SET donlowd = '99'"));
    admin.run("DROP USER kit_service@'127.0.0.1'");

    // A locked anonymous account is created. While it exists, the same insert fails even for the
    // administrator, and after it is dropped the seed count is still 1.
    admin.run("CREATE USER ''@'localhost' ACCOUNT LOCK");
    EXPECT_FALSE(admin.run(oddSeed));
    admin.run("DROP USER ''@'localhost'");
    EXPECT_EQ(rowCount("sql_new"), "1");
}
