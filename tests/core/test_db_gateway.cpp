#include "core/db_gateway.h"
#include "core/account_service.h"
#include "core/client_session.h"
#include "core/seed_catalogue.h"
#include "tests/support/silent_server.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

class DbGatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        admin.clearTables();
        const DatabaseSettings s = databaseSettings();
        ASSERT_TRUE(db.connect(s.host, s.user, s.password, s.database, s.port, s.tls));
        ASSERT_TRUE(db.execute("set names gb2312"));
    }

    ResultCursor select(const std::string& sql)
    {
        EXPECT_TRUE(db.execute(sql));
        return db.storeResult();
    }

    AdminDb admin;
    DbGateway db;
};

void expectAbsent(ResultCursor& cursor)
{
    GbkText destination = "kept";
    EXPECT_FALSE(cursor.isPresent());
    EXPECT_EQ(cursor.rowCount(), 0u);
    EXPECT_FALSE(cursor.readField("ID", destination));
    EXPECT_EQ(destination, "kept");
    EXPECT_FALSE(cursor.nextRow());
}

// Sets a global server variable while it lives; the old value comes back even when a test fails.
class GlobalServerSetting {
public:
    GlobalServerSetting(AdminDb& admin, std::string variable, const std::string& valueSql)
        : admin_(admin)
        , variable_(std::move(variable))
        , old_(admin.value("SELECT @@GLOBAL." + variable_))
    {
        admin_.run("SET GLOBAL " + variable_ + " = " + valueSql);
    }
    GlobalServerSetting(const GlobalServerSetting&) = delete;
    GlobalServerSetting& operator=(const GlobalServerSetting&) = delete;
    ~GlobalServerSetting()
    {
        try {
            undo();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }

    void undo()
    {
        if (undone_)
            return;
        undone_ = true;
        admin_.run("SET GLOBAL " + variable_ + " = " + hexLiteral(old_));
    }

private:
    AdminDb& admin_;
    std::string variable_;
    std::string old_;
    bool undone_ = false;
};

// Cuts every connection of the client account and waits until the server has let them go.
void dropClientConnections(AdminDb& admin)
{
    const std::string ofClient = " FROM information_schema.processlist WHERE user = '"
                                 + setting("database", "user") + "'";
    for (const Row& row : admin.rows("SELECT id" + ofClient))
        admin.run("KILL CONNECTION " + row[0].value_or("0"));
    for (int attempt = 0; attempt < 100 && admin.value("SELECT count(*)" + ofClient) != "0"; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

} // namespace

TEST_F(DbGatewayTest, StatementsWithoutRowsGiveAnAbsentCursor)
{
    ResultCursor cursor = db.storeResult();
    expectAbsent(cursor);
    ASSERT_TRUE(db.execute("set names gb2312"));
    cursor = db.storeResult();
    expectAbsent(cursor);
    ASSERT_TRUE(db.execute("UPDATE  `dunmerecat`.`sql_new` SET  `donlowd` =  '1' WHERE  `sql_new`.`ID` ='0'"));
    cursor = db.storeResult();
    expectAbsent(cursor);
    ASSERT_FALSE(db.execute("select * from no_such_table"));
    cursor = db.storeResult();
    expectAbsent(cursor);
}

TEST_F(DbGatewayTest, EmptyResultIsPresentButReadsNothing)
{
    ResultCursor cursor = select("select * from `sql_new`");
    GbkText destination = "kept";
    EXPECT_TRUE(cursor.isPresent());
    EXPECT_EQ(cursor.rowCount(), 0u);
    EXPECT_FALSE(cursor.readField("ID", destination));
    EXPECT_EQ(destination, "kept");
    EXPECT_FALSE(cursor.nextRow());
}

TEST_F(DbGatewayTest, CursorPositionRules)
{
    ResultCursor cursor = select("select 'one' as `ID`, 'a' as `x` union all select 'two', 'b'");
    ASSERT_EQ(cursor.rowCount(), 2u);
    GbkText value;
    ASSERT_TRUE(cursor.readField("ID", value));
    EXPECT_EQ(value, "one");
    ASSERT_TRUE(cursor.readField("ID", value));        // reading never moves
    EXPECT_EQ(value, "one");
    EXPECT_TRUE(cursor.nextRow());
    ASSERT_TRUE(cursor.readField("x", value));
    EXPECT_EQ(value, "b");
    EXPECT_TRUE(cursor.nextRow());                     // moves past the last row
    ASSERT_TRUE(cursor.readField("ID", value));        // past the end reads the last row
    EXPECT_EQ(value, "two");
    EXPECT_FALSE(cursor.nextRow());

    value = "kept";
    EXPECT_FALSE(cursor.readField("id", value));       // letter case counts
    EXPECT_FALSE(cursor.readField("ID ", value));      // nothing is trimmed
    EXPECT_EQ(value, "kept");

    cursor.freeResult();
    expectAbsent(cursor);
}

TEST_F(DbGatewayTest, ValuesAreReadAsText)
{
    ResultCursor cursor = select("select NULL as n, '' as e, -42 as i, "
                                 "TIMESTAMP'2014-10-29 15:03:07' as t, X'610062' as z, "
                                 "1 as d, 2 as d");
    GbkText value = "kept";
    ASSERT_TRUE(cursor.readField("n", value));
    EXPECT_EQ(value, "");
    value = "kept";
    ASSERT_TRUE(cursor.readField("e", value));
    EXPECT_EQ(value, "");
    ASSERT_TRUE(cursor.readField("i", value));
    EXPECT_EQ(value, "-42");
    ASSERT_TRUE(cursor.readField("t", value));
    EXPECT_EQ(value, "2014-10-29 15:03:07");
    ASSERT_TRUE(cursor.readField("z", value));         // up to the first zero byte
    EXPECT_EQ(value, "a");
    ASSERT_TRUE(cursor.readField("d", value));         // the first column of that name
    EXPECT_EQ(value, "1");
}

TEST_F(DbGatewayTest, CursorOutlivesFurtherStatements)
{
    ResultCursor first = select("select 'kept' as v");
    ResultCursor second = select("select 'other' as v");
    GbkText value;
    ASSERT_TRUE(first.readField("v", value));
    EXPECT_EQ(value, "kept");
    ASSERT_TRUE(second.readField("v", value));
    EXPECT_EQ(value, "other");
}

TEST_F(DbGatewayTest, UnstoredResultFailsTheNextStatementButNotTheOneAfter)
{
    ASSERT_TRUE(db.execute("select 1 as v"));
    EXPECT_FALSE(db.execute("select 2 as v"));
    ResultCursor cursor = select("select 3 as v");
    GbkText value;
    ASSERT_TRUE(cursor.readField("v", value));
    EXPECT_EQ(value, "3");
}

TEST_F(DbGatewayTest, StatementEndsAtItsFirstZeroByte)
{
    EXPECT_TRUE(db.execute(std::string("select 1 as v\0; drop table sql_new", 34)));
    db.storeResult();
    EXPECT_EQ(admin.value("select count(*) from information_schema.tables where table_name='sql_new'"), "1");
}

TEST_F(DbGatewayTest, ConnectionIsInGb2312)
{
    ResultCursor cursor = select("select @@character_set_client as c, @@character_set_results as r");
    GbkText client, results;
    ASSERT_TRUE(cursor.readField("c", client));
    ASSERT_TRUE(cursor.readField("r", results));
    EXPECT_EQ(client, "gb2312");
    EXPECT_EQ(results, "gb2312");
}

TEST_F(DbGatewayTest, ReconnectsAfterTheServerRestartedStillInGb2312)
{
    killAndRestartDatabaseServer();
    // The first statement may be lost with the old connection; the one after it must work.
    if (!db.execute("select @@character_set_client as c")) {
        ASSERT_TRUE(db.execute("select @@character_set_client as c"));
    }
    ResultCursor cursor = db.storeResult();
    GbkText charset;
    ASSERT_TRUE(cursor.readField("c", charset));
    EXPECT_EQ(charset, "gb2312");
    EXPECT_TRUE(db.isConnected());
}

// A write after the server restarted under an idle connection runs, once: the gateway finds the
// connection dead before the write goes, rather than losing it on the way back.
TEST_F(DbGatewayTest, AWriteAfterTheServerRestartedRunsOnce)
{
    killAndRestartDatabaseServer();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(db.execute("INSERT INTO sql_admin (`username`, `pwd`) VALUES ('after', 'x')"));
    AdminDb restarted;
    EXPECT_EQ(restarted.value("SELECT COUNT(*) FROM dunmerecat.sql_admin WHERE `username` = 'after'"), "1");
}

// A statement of a transaction whose session was lost is not carried on alone in another.
TEST_F(DbGatewayTest, AStatementOfALostTransactionIsNotSentAgain)
{
    ASSERT_TRUE(db.execute("START TRANSACTION"));
    ASSERT_TRUE(db.execute("INSERT INTO sql_admin (`username`, `pwd`) VALUES ('first', 'x')"));
    killAndRestartDatabaseServer();
    EXPECT_FALSE(db.execute("INSERT INTO sql_admin (`username`, `pwd`) VALUES ('second', 'x')"));
    // The caller still learns that the connection failed, not the statement, though a fresh
    // session has replaced it; what comes next starts on that session.
    EXPECT_GE(db.errorNumber(), 2000u);
    EXPECT_LE(db.errorNumber(), 2999u);
    EXPECT_TRUE(db.execute("SELECT 1"));
    db.storeResult();
    AdminDb restarted;
    EXPECT_EQ(restarted.value("SELECT COUNT(*) FROM dunmerecat.sql_admin"), "0");
}

TEST_F(DbGatewayTest, ClosedGatewaySendsNothing)
{
    db.close();
    EXPECT_FALSE(db.isConnected());
    EXPECT_FALSE(db.execute("select 1"));
    ResultCursor cursor = db.storeResult();
    expectAbsent(cursor);
    db.close();   // harmless twice
}

TEST(DbGatewayNoServer, EverythingFailsSilently)
{
    DbGateway db;
    const DatabaseSettings s = databaseSettings();
    EXPECT_FALSE(db.connect(s.host, s.user, s.password, s.database, unusedPort(), s.tls));
    EXPECT_FALSE(db.isConnected());
    EXPECT_FALSE(db.execute("set names gb2312"));
    ResultCursor cursor = db.storeResult();
    expectAbsent(cursor);
    EXPECT_FALSE(db.connect(s.host, s.user, "wrong", s.database, s.port, s.tls));
}

// Escaped values stay inside their quotes only on a gb2312 session with backslash escapes. A
// server that changes either for new sessions must get no statement that carries a value: not
// on a first connection, and not on the reconnection after its connection was cut.
TEST(DbGatewayUnsafeServer, NoValueIsSentUntilTheSettingIsUndone)
{
    const struct {
        const char* what;
        const char* variable;
        const char* valueSql;
    } settings[] = {
        {"backslash escapes off", "sql_mode",
         "'STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES,NO_ENGINE_SUBSTITUTION'"},
        {"sessions moved to gbk", "init_connect", "'SET NAMES gbk'"},
    };
    // A quote, and a gbk character whose second byte is a quote.
    const GbkText value = "zq7'\xBF\x27 or '1'='1";
    AdminDb admin;
    for (const auto& s : settings) {
        SCOPED_TRACE(s.what);
        admin.clearTables();
        ClientSession earlier{databaseSettings()};
        ASSERT_TRUE(earlier.open().databaseConnected);
        AccountService earlierAccounts{earlier};
        SeedCatalogue earlierCatalogue{earlier.db};

        GlobalServerSetting unsafe(admin, s.variable, s.valueSql);
        dropClientConnections(admin);
        admin.startStatementLog();
        ClientSession later{databaseSettings()};
        EXPECT_FALSE(later.open().databaseConnected);
        EXPECT_FALSE(later.db.isConnected());
        for (ClientSession* session : {&earlier, &later}) {
            AccountService accounts{*session};
            SeedCatalogue catalogue{session->db};
            EXPECT_EQ(accounts.logIn(value, value), LoginResult::WrongCredentials);
            EXPECT_FALSE(accounts.registerAccount(value, value, value, value));
            EXPECT_FALSE(catalogue.publishSeed(value, value, value, 1, value));
            EXPECT_FALSE(catalogue.findSeed(value).found);
            EXPECT_FALSE(catalogue.bumpDownloadCount(value, "1"));
        }
        for (const std::string& statement : admin.loggedStatements())
            EXPECT_EQ(statement.find("zq7"), std::string::npos) << statement;
        EXPECT_EQ(admin.value("SELECT count(*) FROM dunmerecat.sql_admin"), "0");
        EXPECT_EQ(admin.value("SELECT count(*) FROM dunmerecat.sql_new"), "0");

        unsafe.undo();
        EXPECT_TRUE(earlierAccounts.registerAccount(value, value, "12345", "1234567890"));
        EXPECT_EQ(earlierAccounts.logIn(value, value), LoginResult::LoggedIn);
        EXPECT_TRUE(earlierCatalogue.publishSeed(value, value, value, 1, value));
        const SeedLookup lookup = earlierCatalogue.findSeed("1");
        EXPECT_TRUE(lookup.found);
        EXPECT_EQ(lookup.fileName, value);
        EXPECT_EQ(admin.value("SELECT title FROM dunmerecat.sql_new"), value);
        EXPECT_EQ(admin.value("SELECT username FROM dunmerecat.sql_admin"), value);
        ClientSession afterwards{databaseSettings()};
        EXPECT_TRUE(afterwards.open().databaseConnected);
    }
}

// Several hosts are tried in their order, at the first connection and at every reconnection;
// an entry without a port of its own takes the port setting.
TEST(DbGatewayHosts, TheFirstHostThatAnswersServes)
{
    const DatabaseSettings s = databaseSettings();
    const std::string live = s.host + ":" + std::to_string(s.port);
    const std::string dead = s.host + ":" + std::to_string(unusedPort());
    const struct {
        const char* what;
        std::string hosts;
        std::uint32_t port;
        bool connects;
    } cases[] = {
        {"a dead host first", dead + "," + live, unusedPort(), true},
        {"the live one takes the port setting", dead + ", " + s.host, s.port, true},
        {"an entry with a bad port is skipped", s.host + ":30x6," + live, s.port, true},
        {"every host dead", dead + "," + dead, s.port, false},
        {"no host at all", " , ", s.port, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DbGateway db;
        EXPECT_EQ(db.connect(c.hosts, s.user, s.password, s.database, c.port, s.tls), c.connects);
        EXPECT_EQ(db.execute("select 1"), c.connects);
    }
}

TEST(DbGatewayHosts, AReconnectionAlsoPassesTheDeadHost)
{
    const DatabaseSettings s = databaseSettings();
    const std::string hosts = s.host + ":" + std::to_string(unusedPort()) + "," + s.host;
    DbGateway db;
    ASSERT_TRUE(db.connect(hosts, s.user, s.password, s.database, s.port, s.tls));
    killAndRestartDatabaseServer();
    // The first statement may be lost with the old connection; the one after it must work.
    if (!db.execute("select 1")) {
        EXPECT_TRUE(db.execute("select 1"));
    }
    EXPECT_TRUE(db.isConnected());
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(DbGatewayBounds, AServerThatNeverAnswersIsGivenUpAfterTheConnectBound)
{
    SilentServer silent;
    DbGateway db;
    db.setTimeouts({1, 1, 1});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(db.connect("127.0.0.1", "nobody", "x", "dunmerecat", silent.port(), TlsSettings{}));
    EXPECT_LT(secondsSince(start), 2.5);
    EXPECT_FALSE(db.isConnected());
    EXPECT_EQ(silent.acceptedConnections(), 1);
}

// A statement waiting on a table that another session holds locked: the read bound ends it,
// and it is not sent again. The next one goes on a fresh connection that has the bound too.
TEST_F(DbGatewayTest, AStatementWaitingOnALockIsGivenUpAfterTheReadBoundAndNotRepeated)
{
    db.setTimeouts({1, 1, 1});
    ASSERT_TRUE(db.connect(databaseSettings().host, databaseSettings().user, databaseSettings().password,
                           databaseSettings().database, databaseSettings().port, databaseSettings().tls));
    AdminDb locker;
    locker.run("LOCK TABLES dunmerecat.sql_new WRITE");
    const GbkText listing = "select * from `sql_new`";
    for (const char* connection : {"first", "fresh after the time-out"}) {
        SCOPED_TRACE(connection);
        admin.startStatementLog();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(db.execute(listing));
        EXPECT_LT(secondsSince(start), 2.5);
        const std::vector<std::string> statements = admin.loggedStatements();
        EXPECT_EQ(std::count(statements.begin(), statements.end(), listing), 1);
    }
    locker.run("UNLOCK TABLES");
    select("select * from `sql_new`");
}
