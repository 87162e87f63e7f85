/*
 * Checks that opening a client session connects to the database and returns every seed row, and
 * that an unreachable or hostless database gives neither a connection nor seeds. It also checks
 * that the desktop folder comes from the user-dirs entry when there is one, falls back to the home
 * Desktop folder otherwise, and is empty when neither exists. Sessions are opened first and then
 * closed, and close may be called again on a closed session.
 */
#include "core/client_session.h"
#include "core/desktop_folder.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace farrowlind;
using namespace farrowlind::testing;

TEST(ClientSession, OpenListsEverySeedOnAGb2312Connection)
{
    AdminDb admin;
    admin.clearTables();
    // The tables are cleared so the result holds exactly these two rows, and the first title goes
    // in as a hex literal so its bytes reach the table as given.
    admin.run("INSERT INTO dunmerecat.sql_new (username, title) VALUES ('ann', " + hexLiteral("\xbb\x5c") + "), ('bob', 'B')");

    ClientSession session(databaseSettings());
    const SessionOpenResult result = session.open();
    EXPECT_TRUE(result.databaseConnected);
    ASSERT_EQ(result.seeds.size(), 2u);
    // The title must come back byte for byte on the session's gb2312 connection.
    EXPECT_EQ(result.seeds[0].title, "\xbb\x5c");
    EXPECT_EQ(result.seeds[1].username, "bob");
    // Opening connects and lists seeds but does not log in.
    EXPECT_FALSE(session.loggedIn);

    session.close();
    EXPECT_FALSE(session.db.isConnected());
    // A second close on an already closed session must do no harm.
    session.close();
}

TEST(ClientSession, UnreachableDatabaseGivesNoSeedsAndNoConnection)
{
    DatabaseSettings settings = databaseSettings();
    // Nothing listens on this port, so the connection fails and open must still return.
    settings.port = unusedPort();
    ClientSession session(settings);
    const SessionOpenResult result = session.open();
    EXPECT_FALSE(result.databaseConnected);
    EXPECT_TRUE(result.seeds.empty());
    session.close();
}

TEST(ClientSession, NoHostSetMeansNoConnectionNotTheLocalSocket)
{
    // The library would reach the private server through this socket if it were handed the
    // empty host.
    ::setenv("MYSQL_UNIX_PORT", (runDirectory() + "/mysql/mysqld.sock").c_str(), 1);
    DatabaseSettings settings = databaseSettings();
    // With the socket variable pointing at the local server, an empty host must not fall back on
    // that socket.
    settings.host.clear();
    ClientSession session(settings);
    const SessionOpenResult result = session.open();
    ::unsetenv("MYSQL_UNIX_PORT");
    EXPECT_FALSE(result.databaseConnected);
    EXPECT_FALSE(session.db.isConnected());
    EXPECT_TRUE(result.seeds.empty());
}

TEST(DesktopFolder, FromTheXdgUserDirectoriesOrHomeDesktop)
{
    // The scratch folder stands in for home, and the lookup is given it and its .config folder.
    const ScratchFolder scratch;
    const auto home = scratch.path();
    std::filesystem::create_directories(home / ".config");
    const DesktopLookup lookup{home.string(), (home / ".config").string()};

    EXPECT_EQ(userDesktopFolder(lookup), "");                       // nothing there yet

    std::filesystem::create_directories(home / "Desktop");
    // A found folder is returned with a trailing separator.
    EXPECT_EQ(userDesktopFolder(lookup), (home / "Desktop/").string());

    std::filesystem::create_directories(home / "桌面");
    std::ofstream(home / ".config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                    << "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n";
    // The $HOME in the entry resolves to the lookup's home, and the entry wins over the Desktop
    // folder that also exists.
    EXPECT_EQ(userDesktopFolder(lookup), (home / "桌面/").string());

    // The stream truncates the file, so this entry replaces the earlier one; it already ends in a
    // slash.
    std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"" << home.string() << "/\"\n";
    EXPECT_EQ(userDesktopFolder(lookup), home.string() + "/");      // one separator, not two
}
