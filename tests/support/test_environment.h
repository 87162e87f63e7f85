#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/connection_settings.h"

struct st_mysql;

namespace farrowlind::testing {

// The settings file of the private test servers, named by FARROWLIND_SETTINGS; the test command
// starts the servers and sets it.
using IniSections = std::map<std::string, std::map<std::string, std::string>>;
const IniSections& testSettings();
std::string setting(const std::string& section, const std::string& key);

DatabaseSettings databaseSettings();
FtpSettings ftpSettings();

// The servers' run folder (FARROWLIND_RUN_DIR) and the project's scripts, for restarts.
std::string runDirectory();
void runScript(const std::string& scriptAndArguments);
void restartDatabaseServer();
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

    void clearTables();                          // both tables empty, numbering restarted
    // Statements the server received from the client account, in order, between the two calls.
    void startStatementLog();
    std::vector<std::string> loggedStatements();

private:
    st_mysql* connection_ = nullptr;
};

// A text as SQL's hexadecimal literal, so that fixtures can hold any byte.
std::string hexLiteral(const std::string& bytes);

} // namespace farrowlind::testing
