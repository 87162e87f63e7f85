#include "core/db_gateway.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

class DbGatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        admin.clearTables();
        const DatabaseSettings s = databaseSettings();
        ASSERT_TRUE(db.connect(s.host, s.user, s.password, s.database, s.port));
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

} // namespace

TEST_F(DbGatewayTest, StatementsWithoutRowsGiveAnAbsentCursor)
{
    ResultCursor cursor = db.storeResult();
    expectAbsent(cursor);
    ASSERT_TRUE(db.execute("set names gb2312"));
    cursor = db.storeResult();
    expectAbsent(cursor);
    ASSERT_TRUE(db.execute("INSERT INTO `dunmerecat`.`sql_new` (`title`) VALUES ('x')"));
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
    EXPECT_FALSE(db.connect(s.host, s.user, s.password, s.database, unusedPort()));
    EXPECT_FALSE(db.isConnected());
    EXPECT_FALSE(db.execute("set names gb2312"));
    ResultCursor cursor = db.storeResult();
    expectAbsent(cursor);
    EXPECT_FALSE(db.connect(s.host, s.user, "wrong", s.database, s.port));
}
