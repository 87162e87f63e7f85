/*
 * Tests the account service against a live test database, plus the pure registration rules on
 * their own. Each fixture test starts from cleared tables and an open ClientSession.
 * AccountService holds that session and writes its loggedIn, userName and points fields, which
 * stateOf copies out for comparison. AdminDb works beside it: it runs setup SQL, records the
 * statements the service sends, and reads rows back. Together they check that only argon2id hashes
 * reach `pwd`, that plain-text rows from before hashing still log in, that hashes with too high a
 * cost are refused, and that only the service's database account can replace a plain password.
 */
#include "core/account_service.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <utility>
#include <vector>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

const std::string zhong = "\xd6\xd0";     // 中, two bytes
// Sixteen bytes, the longest account the rules accept: with zhong appended it is 18 bytes and
// gives AccountTooLong.
const std::string longChinese = "\xd6\xd0\xce\xc4\xd6\xd0\xce\xc4\xd6\xd0\xce\xc4\xd6\xd0\xce\xc4";
const std::string backslashTrail = "\xbb\x5c"; // 籠: its second byte is a backslash

// The fixed start of the registration INSERT. The sent statement is split into this head, the
// escaped account, the hash and a fixed tail, so the random hash can be cut out and checked apart.
const std::string registerHead =
    "INSERT INTO `dunmerecat`.`sql_admin` (`ID`, `username`, `pwd`, `jf`, `qq`, `tel`, `time`) "
    "VALUES (NULL, '";
// A stored `pwd` counts as hashed when it starts with this; rfind(hashPrefix, 0) == 0 is the
// starts-with test used below.
const std::string hashPrefix = "$argon2id$";

// The three session fields compared as one value, so a failing EXPECT_EQ shows all of them; the
// defaulted == compares member by member.
struct SessionState {
    bool loggedIn;
    GbkText userName;
    GbkText points;
    bool operator==(const SessionState&) const = default;
};

// Lets gtest print a SessionState in failure messages instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const SessionState& s)
{
    return out << "{" << s.loggedIn << ", '" << s.userName << "', '" << s.points << "'}";
}

SessionState stateOf(const ClientSession& session)
{
    return {session.loggedIn, session.userName, session.points};
}

// Checks a stored hash with libsodium directly, apart from the service's own log-in path.
// crypto_pwhash_str_verify returns 0 only on a match. sodium_init is called first because a test
// may reach here before anything else has initialised the library.
bool verifiesAgainst(const std::string& hash, const std::string& password)
{
    return sodium_init() >= 0
           && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

class AccountServiceTest : public ::testing::Test {
protected:
    // Each fixture test starts from empty tables. The ASSERT stops the test at once if the session
    // cannot reach the database.
    void SetUp() override
    {
        admin.clearTables();
        ASSERT_TRUE(session.open().databaseConnected);
    }

    // An account made before passwords were hashed: its `pwd` holds the password as typed.
    void insertLegacyAccount(const std::string& name, const std::string& pwdSql,
                             const std::string& jfSql)
    {
        // The name goes in as a hex literal so its bytes reach the table unchanged. pwdSql and
        // jfSql are raw SQL, so callers can pass NULL, '' or a quoted literal with its own
        // escapes.
        admin.run("INSERT INTO dunmerecat.sql_admin (username, pwd, jf, qq, tel) VALUES ("
                  + hexLiteral(name) + ", " + pwdSql + ", " + jfSql + ", '12345', '1234567890')");
    }

    std::string storedPwd(const std::string& name)
    {
        return admin.value("SELECT pwd FROM dunmerecat.sql_admin WHERE username = "
                           + hexLiteral(name));
    }

    // Members are built in declaration order: session exists before accounts is given a reference
    // to it.
    AdminDb admin;
    ClientSession session{databaseSettings()};
    AccountService accounts{session};
};

} // namespace

// Each case moves one or two fields off a valid registration, and paired cases fix the order of
// the rules. Empty fields come first, then account length, bad account characters, differing
// passwords, qq length and tel length. Lengths are counted in bytes: an account may have 3 to 16,
// qq needs at least 5 and tel at least 10. Password, qq and tel have no upper limit, and blanks
// count as content.
TEST(RegistrationRules, FirstFailingRuleDecides)
{
    using R = RegistrationCheck;
    const struct {
        const char* what;
        std::string account, password, passwordAgain, qq, tel;
        RegistrationCheck expected;
    } cases[] = {
        {"all good", "ann", "secret", "secret", "12345", "1234567890", R::Ok},
        {"empty account", "", "secret", "secret", "12345", "1234567890", R::EmptyField},
        {"empty password", "ann", "", "", "12345", "1234567890", R::EmptyField},
        {"empty password, filled again", "ann", "", "secret", "12345", "1234567890", R::EmptyField},
        {"empty qq", "ann", "secret", "secret", "", "1234567890", R::EmptyField},
        {"empty tel", "ann", "secret", "secret", "12345", "", R::EmptyField},
        {"empty qq beats short account", "ab", "secret", "secret", "", "1234567890", R::EmptyField},
        {"blanks are not empty", "   ", " ", " ", "     ", "          ", R::Ok},
        {"one blank account is short", " ", "secret", "secret", "12345", "1234567890", R::AccountTooShort},
        {"account 2 bytes", "ab", "secret", "secret", "12345", "1234567890", R::AccountTooShort},
        {"account 3 bytes", "abc", "secret", "secret", "12345", "1234567890", R::Ok},
        {"account 16 bytes", "abcdefghijklmnop", "secret", "secret", "12345", "1234567890", R::Ok},
        {"account 17 bytes", "abcdefghijklmnopq", "secret", "secret", "12345", "1234567890", R::AccountTooLong},
        {"one Chinese character", zhong, "secret", "secret", "12345", "1234567890", R::AccountTooShort},
        {"two Chinese characters", "\xd6\xd0\xce\xc4", "secret", "secret", "12345", "1234567890", R::Ok},
        {"eight Chinese characters", longChinese, "secret", "secret", "12345", "1234567890", R::Ok},
        {"nine Chinese characters", longChinese + zhong, "secret", "secret", "12345", "1234567890", R::AccountTooLong},
        {"short account beats differing passwords", "ab", "secret", "other", "12345", "1234567890", R::AccountTooShort},
        {"long account beats differing passwords", "abcdefghijklmnopq", "a", "b", "1", "1", R::AccountTooLong},
        // Names are shown in every list: no control character, nothing that is not GBK.
        {"NUL in the account", std::string("ab\0cd", 5), "secret", "secret", "12345", "1234567890", R::AccountBadCharacters},
        {"line feed in the account", "ab\ncd", "secret", "secret", "12345", "1234567890", R::AccountBadCharacters},
        {"tab in the account", "ab\tcd", "secret", "secret", "12345", "1234567890", R::AccountBadCharacters},
        {"escape sequence in the account", "ab\x1b[2J", "secret", "secret", "12345", "1234567890", R::AccountBadCharacters},
        {"byte 0x1F in the account", "abc\x1f", "secret", "secret", "12345", "1234567890", R::AccountBadCharacters},
        {"DEL in the account", "abc\x7f", "secret", "secret", "12345", "1234567890", R::AccountBadCharacters},
        {"a lone 0xFF", "abc\xff", "secret", "secret", "12345", "1234567890", R::AccountBadCharacters},
        {"a lead byte at the end", "abc\xd6", "secret", "secret", "12345", "1234567890", R::AccountBadCharacters},
        {"a lead byte before a control", "ab\xd6\x1b", "secret", "secret", "12345", "1234567890", R::AccountBadCharacters},
        {"a lead byte before DEL", "ab\xd6\x7f", "secret", "secret", "12345", "1234567890", R::AccountBadCharacters},
        {"a lead byte before 0xFF", "ab\xd6\xff", "secret", "secret", "12345", "1234567890", R::AccountBadCharacters},
        {"bad characters beat differing passwords", "ab\ncd", "a", "b", "1", "1", R::AccountBadCharacters},
        {"short beats bad characters", "a\n", "secret", "secret", "12345", "1234567890", R::AccountTooShort},
        {"long beats bad characters", "abcdefghijklmnop\n", "secret", "secret", "12345", "1234567890", R::AccountTooLong},
        {"0x80 stands alone in GBK", "abc\x80", "secret", "secret", "12345", "1234567890", R::Ok},
        {"trail bytes from 0x40", "ab\x81\x40\xfe\xfe", "secret", "secret", "12345", "1234567890", R::Ok},
        {"blanks and punctuation", "a b~!", "secret", "secret", "12345", "1234567890", R::Ok},
        {"control bytes in the other fields", "ann", "se\ncret", "se\ncret", "12\t45", "12345\x1b" "7890", R::Ok},
        {"again empty", "ann", "secret", "", "12345", "1234567890", R::PasswordsDiffer},
        {"letter case only", "ann", "Secret", "secret", "12345", "1234567890", R::PasswordsDiffer},
        {"trailing blank", "ann", "secret", "secret ", "12345", "1234567890", R::PasswordsDiffer},
        {"differing passwords beat short qq", "ann", "secret", "Secret", "1234", "1", R::PasswordsDiffer},
        {"qq 4 bytes", "ann", "secret", "secret", "1234", "1234567890", R::QqTooShort},
        {"qq of two Chinese characters", "ann", "secret", "secret", "\xd6\xd0\xce\xc4", "1234567890", R::QqTooShort},
        {"short qq beats short tel", "ann", "secret", "secret", "1234", "123", R::QqTooShort},
        {"qq of 5 letters and blanks", "ann", "secret", "secret", "a b c", "1234567890", R::Ok},
        {"tel 9 bytes", "ann", "secret", "secret", "12345", "123456789", R::TelTooShort},
        {"tel 10 bytes of anything", "ann", "secret", "secret", "12345", "call me, x", R::Ok},
        {"no greatest lengths", "ann", std::string(300, 'p'), std::string(300, 'p'),
         std::string(300, 'q'), std::string(300, 't'), R::Ok},
    };
    // c.what names the failing case, since the loop otherwise shows only the values.
    for (const auto& c : cases)
        EXPECT_EQ(AccountService::checkRegistration(c.account, c.password, c.passwordAgain, c.qq,
                                                    c.tel),
                  c.expected)
            << c.what;
}

// Only one statement may be sent. Its head and tail show the escaping: a single quote becomes \'
// and a backslash becomes \\, while the bytes between them must be the hash now stored.
TEST_F(AccountServiceTest, RegistrationSendsTheInsertWithAHashInPlaceOfThePassword)
{
    admin.startStatementLog();
    ASSERT_TRUE(accounts.registerAccount("o'ne\\il", "pa'ss\\word", "12\"345", "tel'\\0123"));
    const auto statements = admin.loggedStatements();
    ASSERT_EQ(statements.size(), 1u);
    const std::string& sent = statements[0];

    // "o'ne\\il" is sent as o\'ne\\il: the quote and the backslash each gain a backslash.
    const std::string head = registerHead + "o\\'ne\\\\il', '";
    // Registration stores 10 points. The escaped double quote in qq and the backslash before 0123
    // in tel show that the other fields are escaped the same way.
    const std::string tail = "', '10', '12\\\"345', 'tel\\'\\\\0123', CURRENT_TIMESTAMP)";
    // Guards the substr calls below from running on a statement shorter than head plus tail.
    ASSERT_GT(sent.size(), head.size() + tail.size()) << sent;
    EXPECT_EQ(sent.substr(0, head.size()), head);
    EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
    const std::string sentHash = sent.substr(head.size(), sent.size() - head.size() - tail.size());
    EXPECT_EQ(sentHash.rfind(hashPrefix, 0), 0u) << sentHash;
    // The escaped tail of the password must appear nowhere in the statement, not only outside the
    // hash.
    EXPECT_EQ(sent.find("ss\\\\word"), std::string::npos) << "the password must not be sent";
    EXPECT_EQ(sentHash, storedPwd("o'ne\\il"));
}

TEST_F(AccountServiceTest, RegistrationStoresEveryTextExactlyAndOnlyAHashOfThePassword)
{
    // Each text mixes quotes, backslashes and a two-byte character whose second byte is a
    // backslash, and each must come back from the table byte for byte.
    const std::string account = "o'n\"e\\" + backslashTrail + zhong;
    const std::string password = "p'w\\\"d" + backslashTrail;
    const std::string qq = "12'3\\45" + backslashTrail;
    const std::string tel = zhong + " '\\ 0123" + backslashTrail;
    ASSERT_TRUE(accounts.registerAccount(account, password, qq, tel));

    // The numbers are kept where no client can read them; the account row holds them empty.
    const auto rows = admin.rows("SELECT a.ID, a.username, a.jf, c.qq, c.tel, a.`time` IS NOT NULL, a.pwd "
                                 "FROM dunmerecat.sql_admin a JOIN dunmerecat.account_contact c "
                                 "USING (username)");
    // The account row keeps qq and tel empty, so CONCAT yields only the separator.
    EXPECT_EQ(admin.value("SELECT CONCAT(qq, '|', tel) FROM dunmerecat.sql_admin"), "|");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_EQ(rows[0][1], account);
    // A new account starts with 10 points; later log-ins read this back as the session's points.
    EXPECT_EQ(rows[0][2], "10");
    EXPECT_EQ(rows[0][3], qq);
    EXPECT_EQ(rows[0][4], tel);
    EXPECT_EQ(rows[0][5], "1");
    // Cells are optional because a column may be NULL; an absent pwd becomes "" and fails the
    // checks below.
    const std::string pwd = rows[0][6].value_or("");
    EXPECT_NE(pwd, password);
    EXPECT_EQ(pwd.find(password), std::string::npos);
    EXPECT_EQ(pwd.rfind(hashPrefix, 0), 0u) << pwd;
    EXPECT_TRUE(verifiesAgainst(pwd, password));
    EXPECT_FALSE(verifiesAgainst(pwd, password + "x"));

    EXPECT_EQ(accounts.logIn(account, password), LoginResult::LoggedIn);
    EXPECT_EQ(stateOf(session), (SessionState{true, account, "10"}));
}

// The hashes are salted, so two accounts with one password still store different strings.
TEST_F(AccountServiceTest, SamePasswordsGiveDifferentHashes)
{
    ASSERT_TRUE(accounts.registerAccount("ann", "shared", "12345", "1234567890"));
    ASSERT_TRUE(accounts.registerAccount("bob", "shared", "12345", "1234567890"));
    EXPECT_NE(storedPwd("ann"), storedPwd("bob"));
}

// A second registration under an existing name fails without adding a row, and the first password
// keeps working.
TEST_F(AccountServiceTest, ExistingAccountNameIsRefusedAndKeptAsItWas)
{
    ASSERT_TRUE(accounts.registerAccount("ann", "first", "12345", "1234567890"));
    const std::string firstPwd = storedPwd("ann");
    EXPECT_FALSE(accounts.registerAccount("ann", "second", "54321", "0987654321"));
    EXPECT_EQ(admin.value("SELECT count(*) FROM dunmerecat.sql_admin"), "1");
    EXPECT_EQ(storedPwd("ann"), firstPwd);
    EXPECT_EQ(accounts.logIn("ann", "first"), LoginResult::LoggedIn);
}

// Each refusal must leave the session logged out and empty. Typing the stored hash back as the
// password must not work, and the injection-shaped name must match no row.
TEST_F(AccountServiceTest, LogInComparesThePasswordExactly)
{
    ASSERT_TRUE(accounts.registerAccount("ann", "Secret'1", "12345", "1234567890"));
    const std::string hash = storedPwd("ann");
    const struct {
        const char* what;
        std::string account, password;
    } refused[] = {
        {"wrong password", "ann", "Secret'2"},
        {"other letter case", "ann", "secret'1"},
        {"longer", "ann", "Secret'1 "},
        {"shorter", "ann", "Secret'"},
        {"the stored hash itself", "ann", hash},
        {"unknown account", "anne", "Secret'1"},
        {"account name in other letter case", "ANN", "Secret'1"},
        {"account that widens the query", "x' OR '1'='1", "Secret'1"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(accounts.logIn(c.account, c.password), LoginResult::WrongCredentials) << c.what;
        EXPECT_EQ(stateOf(session), (SessionState{false, "", ""})) << c.what;
    }
    EXPECT_EQ(accounts.logIn("ann", "Secret'1"), LoginResult::LoggedIn);
    EXPECT_EQ(stateOf(session), (SessionState{true, "ann", "10"}));
}

// The run script's --demo option makes a demo account and writes its password to a file in the run
// directory.
TEST_F(AccountServiceTest, DemoAccountOfTheRunCommandLogsInAndKeepsOnlyAHash)
{
    runScript("db_server.sh start '" + runDirectory() + "' --demo");
    const std::string password = readFileBytes(runDirectory() + "/demo_password");
    ASSERT_FALSE(password.empty());
    const std::string stored = storedPwd("demo");
    EXPECT_EQ(stored.rfind(hashPrefix, 0), 0u) << stored;
    EXPECT_EQ(stored.find(password), std::string::npos);

    EXPECT_EQ(accounts.logIn("demo", password + "x"), LoginResult::WrongCredentials);
    EXPECT_EQ(accounts.logIn("demo", password), LoginResult::LoggedIn);
    EXPECT_EQ(stateOf(session), (SessionState{true, "demo", "10"}));
    // Removes the demo row so it does not stay in the shared database after the test.
    admin.clearTables();
}

TEST_F(AccountServiceTest, LegacyPlainPasswordsStillLogIn)
{
    // The C++ text "'Plain\\'pw'" is the SQL literal 'Plain\'pw', which stores Plain'pw; that is
    // the password that logs in at the end.
    insertLegacyAccount("old", "'Plain\\'pw'", "'7'");
    insertLegacyAccount("nopwd", "NULL", "'7'");
    insertLegacyAccount("emptypwd", "''", "'7'");
    // A value in the hash form is only ever checked as a hash: typing it back never matches.
    insertLegacyAccount("fakehash", hexLiteral(hashPrefix + "junk"), "'7'");

    // Near misses: wrong case, a trailing blank, a prefix, any password against a NULL or empty
    // `pwd`, and the hash-shaped text typed back.
    for (const auto& [account, password] : std::vector<std::pair<std::string, std::string>>{
             {"old", "plain'pw"}, {"old", "Plain'pw "}, {"old", "Plain"}, {"nopwd", "x"},
             {"emptypwd", " "}, {"fakehash", hashPrefix + "junk"}}) {
        EXPECT_EQ(accounts.logIn(account, password), LoginResult::WrongCredentials)
            << account << " / " << password;
    }
    EXPECT_EQ(stateOf(session), (SessionState{false, "", ""}));

    EXPECT_EQ(accounts.logIn("old", "Plain'pw"), LoginResult::LoggedIn);
    EXPECT_EQ(stateOf(session), (SessionState{true, "old", "7"}));
}

// The service accepts hashes up to four times the interactive pass count and memory. One more
// pass, or 1 KiB more memory with a single pass, is refused as wrong credentials rather than
// computed.
TEST_F(AccountServiceTest, StoredHashesAskingForTooMuchWorkCountAsWrongCredentials)
{
    ASSERT_GE(sodium_init(), 0);
    constexpr unsigned long long passes = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    constexpr std::size_t memory = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    // Real hashes of the typed password, so that only their cost can refuse them.
    const struct {
        const char* what;
        unsigned long long passes;
        std::size_t memory;
        LoginResult expected;
    } cases[] = {
        {"four times the passes", 4 * passes, memory, LoginResult::LoggedIn},
        {"one pass more", 4 * passes + 1, memory, LoginResult::WrongCredentials},
        {"one KiB more memory", 1, 4 * memory + 1024, LoginResult::WrongCredentials},
    };
    for (const auto& c : cases) {
        // Zero-filled and crypto_pwhash_STRBYTES long, the size crypto_pwhash_str writes its
        // NUL-terminated text into.
        char hash[crypto_pwhash_STRBYTES] = {};
        // Hashes the two-byte password "pw" with the case's cost, so the right password fails only
        // when the cost is refused.
        ASSERT_EQ(crypto_pwhash_str(hash, "pw", 2, c.passes, c.memory), 0) << c.what;
        // Tables are cleared each round so only one "ann" row exists, and logOut resets the
        // session before the next case.
        admin.clearTables();
        insertLegacyAccount("ann", hexLiteral(hash), "'7'");
        EXPECT_EQ(accounts.logIn("ann", "pw"), c.expected) << c.what;
        accounts.logOut();
    }

    // Checked as written, this would ask for 4 TiB of memory and run for hours.
    admin.clearTables();
    insertLegacyAccount("ann", hexLiteral("$argon2id$v=19$m=4294967295,t=4294967295,p=1$"
                                          "c2FsdHNhbHRzYWx0c2FsdA$"
                                          "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g"),
                        "'7'");
    EXPECT_EQ(accounts.logIn("ann", "pw"), LoginResult::WrongCredentials);
}

TEST_F(AccountServiceTest, NullPointsLogInWithEmptyPoints)
{
    // A NULL `jf` logs in with empty points rather than failing.
    insertLegacyAccount("ann", "'pw'", "NULL");
    EXPECT_EQ(accounts.logIn("ann", "pw"), LoginResult::LoggedIn);
    EXPECT_EQ(stateOf(session), (SessionState{true, "ann", ""}));
}

// Logging starts after the registration, so only the log-in attempts are counted: a log-in with an
// empty field must be answered before any statement is sent.
TEST_F(AccountServiceTest, EmptyFieldsSendNothing)
{
    ASSERT_TRUE(accounts.registerAccount("ann", "pw", "12345", "1234567890"));
    admin.startStatementLog();
    for (const auto& [account, password] : std::vector<std::pair<std::string, std::string>>{
             {"", "pw"}, {"ann", ""}, {"", ""}}) {
        EXPECT_EQ(accounts.logIn(account, password), LoginResult::EmptyField)
            << "'" << account << "' / '" << password << "'";
    }
    EXPECT_TRUE(admin.loggedStatements().empty());
    EXPECT_EQ(stateOf(session), (SessionState{false, "", ""}));
}

TEST_F(AccountServiceTest, LogInSendsOnlyTheSelectAndWritesNothing)
{
    ASSERT_TRUE(accounts.registerAccount("o'ne\\il", "pw", "12345", "1234567890"));
    const auto tableBefore = admin.rows("SELECT * FROM dunmerecat.sql_admin");

    admin.startStatementLog();
    EXPECT_EQ(accounts.logIn("o'ne\\il", "wrong"), LoginResult::WrongCredentials);
    EXPECT_EQ(accounts.logIn("o'ne\\il", "pw"), LoginResult::LoggedIn);
    // Both attempts send this same SELECT with the name escaped; the unchanged table shows the
    // log-ins write nothing.
    const std::string select = "select * from `sql_admin` where `username`='o\\'ne\\\\il'";
    EXPECT_EQ(admin.loggedStatements(), (std::vector<std::string>{select, select}));
    EXPECT_EQ(admin.rows("SELECT * FROM dunmerecat.sql_admin"), tableBefore);
}

// logOut clears only loggedIn and sends nothing; the name and points stay in the session.
TEST_F(AccountServiceTest, LogOutKeepsTheFieldsAndSendsNothing)
{
    ASSERT_TRUE(accounts.registerAccount("ann", "pw", "12345", "1234567890"));
    ASSERT_EQ(accounts.logIn("ann", "pw"), LoginResult::LoggedIn);
    admin.startStatementLog();
    accounts.logOut();
    EXPECT_TRUE(admin.loggedStatements().empty());
    EXPECT_EQ(stateOf(session), (SessionState{false, "ann", "10"}));
}

// A failed log-in leaves whatever the last log-in and log-out left behind, and a successful one
// replaces name and points with fresh values from the row.
TEST_F(AccountServiceTest, LogInAfterLogOut)
{
    ASSERT_TRUE(accounts.registerAccount("ann", "pw", "12345", "1234567890"));
    insertLegacyAccount("bob", "'bobpw'", "'25'");

    ASSERT_EQ(accounts.logIn("ann", "pw"), LoginResult::LoggedIn);
    accounts.logOut();

    // An account that no row has, right after another account's log-in and log-out.
    EXPECT_EQ(accounts.logIn("carl", "pw"), LoginResult::WrongCredentials);
    EXPECT_EQ(stateOf(session), (SessionState{false, "ann", "10"}));
    // A failed log-in as an existing account leaves the session as it was too.
    EXPECT_EQ(accounts.logIn("bob", "pw"), LoginResult::WrongCredentials);
    EXPECT_EQ(stateOf(session), (SessionState{false, "ann", "10"}));

    // Another account replaces both fields.
    ASSERT_EQ(accounts.logIn("bob", "bobpw"), LoginResult::LoggedIn);
    EXPECT_EQ(stateOf(session), (SessionState{true, "bob", "25"}));
    accounts.logOut();

    // The same account again reads its points afresh.
    admin.run("UPDATE dunmerecat.sql_admin SET jf = '42' WHERE username = 'ann'");
    ASSERT_EQ(accounts.logIn("ann", "pw"), LoginResult::LoggedIn);
    EXPECT_EQ(stateOf(session), (SessionState{true, "ann", "42"}));
}

// The results are stored and checked only after startDatabaseServer, so the server is back up
// before anything is judged. With the database down, log-in reports WrongCredentials, registration
// fails, and the only row after restart is ann's.
TEST_F(AccountServiceTest, DatabaseDownGivesWrongCredentialsAndKeepsTheSession)
{
    ASSERT_TRUE(accounts.registerAccount("ann", "pw", "12345", "1234567890"));
    ASSERT_EQ(accounts.logIn("ann", "pw"), LoginResult::LoggedIn);
    accounts.logOut();

    stopDatabaseServer();
    const LoginResult whileDown = accounts.logIn("ann", "pw");
    const SessionState stateWhileDown = stateOf(session);
    const bool registeredWhileDown = accounts.registerAccount("bob", "pw", "12345", "1234567890");
    startDatabaseServer();

    EXPECT_EQ(whileDown, LoginResult::WrongCredentials);
    EXPECT_EQ(stateWhileDown, (SessionState{false, "ann", "10"}));
    EXPECT_FALSE(registeredWhileDown);
    AdminDb afterRestart;
    EXPECT_EQ(afterRestart.value("SELECT count(*) FROM dunmerecat.sql_admin"), "1");
}

TEST(AccountServiceNoConnection, FailsSilently)
{
    // Default settings with no open() give a session with no database. Only the empty-field check
    // still answers, and the session stays blank.
    ClientSession session{DatabaseSettings{}};
    AccountService accounts(session);
    EXPECT_FALSE(accounts.registerAccount("ann", "pw", "12345", "1234567890"));
    EXPECT_EQ(accounts.logIn("ann", "pw"), LoginResult::WrongCredentials);
    EXPECT_EQ(accounts.logIn("", "pw"), LoginResult::EmptyField);
    EXPECT_FALSE(session.loggedIn);
    EXPECT_EQ(session.userName, "");
    EXPECT_EQ(session.points, "");
}

// The service's own database account, which the local servers script made beside the client's.
DatabaseSettings serviceAccountSettings()
{
    // Same server settings as the client's, with the user and password taken from the service's
    // server.ini. Missing keys give empty strings, which the caller asserts against.
    DatabaseSettings settings = databaseSettings();
    const IniReadResult read = readIniFile(runDirectory() + "/service/server.ini");
    settings.user = read.file.value("database", "user").value_or("");
    settings.password = read.file.value("database", "password").value_or("");
    return settings;
}

// The client's database account cannot replace a plain password. The service's account replaces it
// only for an existing row whose password matches, once: after that the row is hashed and log-in
// still succeeds.
TEST_F(AccountServiceTest, OnlyTheServiceAccountReplacesAPlainPasswordAndOnlyWhenItMatches)
{
    insertLegacyAccount("oldhand", "'plain-pw'", "'5'");
    // The desktop program's account may not write `pwd`: the direct mode keeps the password.
    EXPECT_FALSE(accounts.upgradeLegacyPassword("oldhand", "plain-pw"));
    EXPECT_EQ(storedPwd("oldhand"), "plain-pw");

    const DatabaseSettings service = serviceAccountSettings();
    ASSERT_FALSE(service.user.empty());
    ClientSession serviceSession(service);
    ASSERT_TRUE(serviceSession.open().databaseConnected);
    AccountService serviceAccounts(serviceSession);
    EXPECT_FALSE(serviceAccounts.upgradeLegacyPassword("oldhand", "wrong"));
    EXPECT_FALSE(serviceAccounts.upgradeLegacyPassword("nobody", "plain-pw"));
    EXPECT_EQ(storedPwd("oldhand"), "plain-pw");
    EXPECT_TRUE(serviceAccounts.upgradeLegacyPassword("oldhand", "plain-pw"));
    const std::string hash = storedPwd("oldhand");
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    // Hashed now: nothing more to replace, and the log-in still works.
    EXPECT_FALSE(serviceAccounts.upgradeLegacyPassword("oldhand", "plain-pw"));
    EXPECT_EQ(storedPwd("oldhand"), hash);
    EXPECT_EQ(accounts.logIn("oldhand", "plain-pw"), LoginResult::LoggedIn);
}
