#pragma once

#include "core/connection_settings.h"
#include "core/ini_file.h"
#include "core/seed_rows.h"

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct st_mysql;

namespace farrowlind::testing {

// A folder made fresh for one test (mkdtemp), removed with its contents when it goes: a fixed
// name in the shared temporary folder could be a link someone planted there.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The settings file of the private test servers, named by FARROWLIND_SETTINGS; the test command
// starts the servers and sets it.
const IniFile& testSettings();
std::string setting(const std::string& section, const std::string& key);

DatabaseSettings databaseSettings();
FtpSettings ftpSettings();

// The servers' run folder (FARROWLIND_RUN_DIR) and the project's scripts, for restarts.
std::string runDirectory();
void runScript(const std::string& scriptAndArguments);
void restartDatabaseServer();
// Kills the server outright (no shutdown, connections cut) and starts it again.
void killAndRestartDatabaseServer();
// Kills and restarts the server as soon as it is running the catalogue's listing statement, so
// that the listing is cut off part-way; join the thread once the listing has returned.
std::thread killDatabaseServerDuringListing();
void stopDatabaseServer();
void startDatabaseServer();

// A database port that nothing listens on.
std::uint32_t unusedPort();

// The administrator's own connection, independent of the code under test: it clears tables,
// inserts fixtures and reads back exactly what the client left behind.
using Row = std::vector<std::optional<std::string>>;
class AdminDb {
public:
    AdminDb();
    ~AdminDb();
    AdminDb(const AdminDb&) = delete;
    AdminDb& operator=(const AdminDb&) = delete;

    void run(const std::string& sql);
    std::vector<Row> rows(const std::string& sql);
    std::string value(const std::string& sql);   // first column of the first row

    void clearTables();                          // every table empty, numbering restarted
    // Statements the server received from the client account, in order, between the two calls.
    void startStatementLog();
    std::vector<std::string> loggedStatements();

private:
    st_mysql* connection_ = nullptr;
};

// A certificate authority of its own, made in the folder, that signed none of the servers'
// certificates; the path of its certificate.
std::string makeOtherAuthority(const ScratchFolder& folder);

// A text as SQL's hexadecimal literal, so that fixtures can hold any byte.
std::string hexLiteral(const std::string& bytes);

// The private FTP server of the run folder (scripts/ftp_server.sh) and its files as the server
// itself keeps them, so that tests check what really arrived.
void stopFtpServer();
// An idle time above 0 replaces the server's own (600 s) until the next start without one.
void startFtpServer(int idleSeconds = 0);
void restartFtpServer(int idleSeconds = 0);
std::string ftpSeedFolder();                       // ends in '/'
std::string ftpHiddenFolder();                     // ends in '/'
// The store's settings with the service's own account (the run's [hidden_store] part).
FtpSettings hiddenStoreSettings();
void putServerSeed(const std::string& name, const std::string& bytes, const std::string& folder = ftpSeedFolder());
std::string readFileBytes(const std::string& path);
// The FTP commands the server has received since it was first started, one per line.
std::vector<std::string> ftpCommandLog();
// The FTP server's TLS log, one entry per line.
std::vector<std::string> ftpTlsLog();
// Waits (up to a few seconds) until the server holds exactly this many client sessions.
bool waitForFtpSessions(int count);
// Stops the server's client sessions where they are, or lets them go on: a server that has
// stopped answering in the middle of a conversation.
void freezeFtpSessions(bool frozen);

// Every field of every row, byte for byte and in order (a gtest assertion).
void expectSameRows(const SeedRows& actual, const SeedRows& expected);

} // namespace farrowlind::testing
