/*
 * Connects tests to the private database and FTP servers of one test run. Settings come from the
 * file named by FARROWLIND_SETTINGS and the run folder from FARROWLIND_RUN_DIR, and the servers
 * are stopped and started through the project's scripts. AdminDb keeps its own MySQL connection
 * for fixtures and checks, and switches the server's general log on and off around the code under
 * test. The FTP helpers place files owned by the FTP account and find the server's session
 * processes through /proc in order to count, freeze or resume them. Most failures throw
 * runtime_error; the log readers and session helpers return empty or false instead.
 */
#include "tests/support/test_environment.h"

#include "core/hex_text.h"
#include "core/program_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <mysql.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace farrowlind::testing {
namespace {

std::string requiredEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    // An empty value counts as unset.
    if (!value || !*value)
        throw std::runtime_error(std::string(name) + " is not set: run the tests through scripts/run_tests.sh");
    return value;
}

} // namespace

ScratchFolder::ScratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "farrowlind-test.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the buffer must be writable; on success pattern
    // holds the new folder's name.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a scratch folder in " + pattern);
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // Errors are swallowed, so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

const IniFile& testSettings()
{
    // Read once, on the first call. If the lambda throws, the static stays uninitialised and the
    // next call tries again.
    static const IniFile file = [] {
        const std::string path = requiredEnvironment("FARROWLIND_SETTINGS");
        IniReadResult read = readIniFile(path);
        if (!read.error.empty())
            throw std::runtime_error("cannot read " + path + ": " + read.error);
        return std::move(read.file);
    }();
    return file;
}

std::string setting(const std::string& section, const std::string& key)
{
    auto value = testSettings().value(section, key);
    if (!value)
        throw std::runtime_error("no " + section + "/" + key + " in the test settings");
    return *value;
}

DatabaseSettings databaseSettings()
{
    return programSettings(testSettings()).database;
}

FtpSettings ftpSettings()
{
    return programSettings(testSettings()).ftp;
}

std::string runDirectory()
{
    return requiredEnvironment("FARROWLIND_RUN_DIR");
}

void runScript(const std::string& scriptAndArguments)
{
    const std::string command = std::string(FARROWLIND_SOURCE_DIR) + "/scripts/" + scriptAndArguments
                                + " >/dev/null 2>&1";
    // Script output is discarded; any nonzero status from system throws.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

void stopDatabaseServer()
{
    runScript("db_server.sh stop '" + runDirectory() + "'");
}

void startDatabaseServer()
{
    runScript("db_server.sh start '" + runDirectory() + "'");
}

void restartDatabaseServer()
{
    stopDatabaseServer();
    startDatabaseServer();
}

void killAndRestartDatabaseServer()
{
    const std::string pidFile = runDirectory() + "/mysql/mariadbd.pid";
    // Only a PID that still names the database server is killed.
    const std::string kill = "pid=$(cat '" + pidFile + "') && "
                             "[ \"$(readlink /proc/$pid/exe)\" = \"$(readlink -f \"$(command -v mariadbd)\")\" ] && "
                             "kill -KILL \"$pid\" && "
                             "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.1; done";
    // The loop waits until the killed process is gone, so the start below does not meet the old
    // server still running.
    if (std::system(kill.c_str()) != 0)
        throw std::runtime_error("could not kill the database server");
    startDatabaseServer();
}

std::thread killDatabaseServerDuringListing()
{
    return std::thread([] {
        AdminDb watcher;
        // Checks the process list every millisecond for exactly the listing statement, and kills
        // the server as soon as the statement appears. The kill also cuts this watcher's own
        // connection.
        while (watcher.value("SELECT COUNT(*) FROM information_schema.processlist "
                             "WHERE info = 'select * from `sql_new`'") == "0")
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        killAndRestartDatabaseServer();
    });
}

std::uint32_t unusedPort()
{
    // The port just below the server's own: the scripts pick ports far from any system service.
    return databaseSettings().port - 1;
}

AdminDb::AdminDb()
{
    connection_ = mysql_init(nullptr);
    const DatabaseSettings db = databaseSettings();
    // The character set is chosen before connecting; the account is test_admin from the test
    // settings, not the client's own.
    mysql_options(connection_, MYSQL_SET_CHARSET_NAME, "gb2312");
    if (!mysql_real_connect(connection_, db.host.c_str(), setting("test_admin", "user").c_str(),
                            setting("test_admin", "password").c_str(), db.database.c_str(),
                            db.port, nullptr, 0))
        throw std::runtime_error(std::string("admin connection: ") + mysql_error(connection_));
}

AdminDb::~AdminDb()
{
    mysql_close(connection_);
}

void AdminDb::run(const std::string& sql)
{
    if (mysql_real_query(connection_, sql.data(), sql.size()) != 0)
        throw std::runtime_error("admin statement failed: " + sql + ": " + mysql_error(connection_));
    // Drains any result so the connection is ready for the next statement. Statements without a
    // result set give null here, which mysql_free_result accepts.
    mysql_free_result(mysql_store_result(connection_));
}

std::vector<Row> AdminDb::rows(const std::string& sql)
{
    if (mysql_real_query(connection_, sql.data(), sql.size()) != 0)
        throw std::runtime_error("admin query failed: " + sql + ": " + mysql_error(connection_));
    MYSQL_RES* result = mysql_store_result(connection_);
    std::vector<Row> rows;
    // A statement with no result set yields no rows.
    if (!result)
        return rows;
    const unsigned columns = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        Row& out = rows.emplace_back();
        for (unsigned c = 0; c < columns; ++c)
            out.push_back(row[c] ? std::optional<std::string>(std::string(row[c], lengths[c]))
                                 : std::nullopt);
    }
    mysql_free_result(result);
    return rows;
}

std::string AdminDb::value(const std::string& sql)
{
    const auto result = rows(sql);
    // Throws when there is no row, no column, or a NULL in the first cell.
    if (result.empty() || result[0].empty() || !result[0][0])
        throw std::runtime_error("no value from: " + sql);
    return *result[0][0];
}

void AdminDb::clearTables()
{
    // TRUNCATE also resets AUTO_INCREMENT, which is where the numbering restart comes from.
    run("TRUNCATE TABLE dunmerecat.sql_new");
    run("TRUNCATE TABLE dunmerecat.sql_admin");
    run("TRUNCATE TABLE dunmerecat.account_contact");
    // The catalogue service's record of published seeds, where the service has made it.
    if (value("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'dunmerecat' "
              "AND table_name = 'service_seed_facts'") == "1")
        run("TRUNCATE TABLE dunmerecat.service_seed_facts");
    // A truncation passes the change feed by: a new feed sends every kept listing back to a
    // full one, as an operator does after one.
    if (value("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'dunmerecat'"
              " AND table_name = 'seed_feed'") == "1")
        run("UPDATE dunmerecat.seed_feed SET `epoch` = UUID()");
}

void AdminDb::startStatementLog()
{
    // The log is switched off before the truncation and on after it, so it holds only statements
    // from this point on.
    run("SET GLOBAL general_log = 0");
    run("TRUNCATE TABLE mysql.general_log");
    run("SET GLOBAL general_log = 1");
}

std::vector<std::string> AdminDb::loggedStatements()
{
    // The log is switched off first, so the query below is not recorded. Only Query entries from
    // the client account count: user_host begins "USER[", so for an account named cat the pattern
    // is 'cat[%'.
    run("SET GLOBAL general_log = 0");
    std::vector<std::string> statements;
    for (const Row& row : rows("SELECT argument FROM mysql.general_log WHERE command_type = 'Query'"
                               " AND user_host LIKE '" + setting("database", "user") + "[%'"
                               " ORDER BY event_time"))
        statements.push_back(row[0].value_or(""));
    return statements;
}

std::string makeOtherAuthority(const ScratchFolder& folder)
{
    const std::string certificate = (folder / "other-ca.pem").string();
    // A self-signed CA valid for two days, with its key written beside the certificate.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Other CA'"
                                " -addext basicConstraints=critical,CA:TRUE -keyout '"
                                + (folder / "other-ca.key").string() + "' -out '" + certificate
                                + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cannot make a certificate authority: " + command);
    return certificate;
}

std::string hexLiteral(const std::string& bytes)
{
    return sqlHexLiteral(bytes);
}

void stopFtpServer()
{
    runScript("ftp_server.sh stop '" + runDirectory() + "'");
}

void startFtpServer(int idleSeconds)
{
    // The variable is set in this process, and system() passes it on to the script; it stays set
    // until a start without an idle time.
    if (idleSeconds > 0)
        ::setenv("FARROWLIND_FTP_IDLE_SECONDS", std::to_string(idleSeconds).c_str(), 1);
    else
        ::unsetenv("FARROWLIND_FTP_IDLE_SECONDS");
    runScript("ftp_server.sh start '" + runDirectory() + "'");
}

void restartFtpServer(int idleSeconds)
{
    stopFtpServer();
    startFtpServer(idleSeconds);
}

std::string ftpSeedFolder()
{
    return runDirectory() + "/ftp/root/web/zhongzi/";
}

std::string ftpHiddenFolder()
{
    return runDirectory() + "/ftp/root/web/hidden/";
}

FtpSettings hiddenStoreSettings()
{
    const std::string path = runDirectory() + "/hidden_store.ini.part";
    IniReadResult read = readIniFile(path);
    const auto user = read.file.value("hidden_store", "user");
    const auto password = read.file.value("hidden_store", "password");
    if (!read.error.empty() || !user || !password)
        throw std::runtime_error("no service account in " + path);
    FtpSettings settings = ftpSettings();
    settings.user = *user;
    settings.password = *password;
    return settings;
}

void putServerSeed(const std::string& name, const std::string& bytes, const std::string& folder)
{
    const std::string path = folder + name;
    // The folder belongs to the FTP account; a link left there is replaced, never written through.
    ::unlink(path.c_str());
    // O_EXCL and O_NOFOLLOW make the open fail if anything reappears at the path between the
    // unlink and the open.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0)
        throw std::runtime_error("cannot create " + path);
    // The sessions run as the folder's owner, which must be able to replace the file.
    struct stat owner {};
    // A short write, a failed stat or a failed chown all count as failure; the descriptor is
    // closed in every case.
    const bool written = ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())
                         && ::stat(folder.c_str(), &owner) == 0
                         && ::fchown(file, owner.st_uid, owner.st_gid) == 0;
    ::close(file);
    if (!written)
        throw std::runtime_error("cannot hand " + path + " to the FTP account");
}

std::string readFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    // The whole file, byte for byte, with no newline translation.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

namespace {

std::vector<std::string> fileLines(const std::string& path)
{
    // A missing file gives an empty list.
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

std::vector<std::string> ftpCommandLog()
{
    return fileLines(runDirectory() + "/ftp/log/commands.log");
}

std::vector<std::string> ftpTlsLog()
{
    return fileLines(runDirectory() + "/ftp/log/tls.log");
}

namespace {

// Client sessions are the server's child processes.
std::vector<pid_t> ftpSessions()
{
    std::ifstream pidFile(runDirectory() + "/ftp/proftpd.pid");
    std::string server;
    // With no pid file there is no server, and so no sessions.
    if (!(pidFile >> server))
        return {};
    std::vector<pid_t> sessions;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        // The command name in parentheses may itself contain spaces or ')', so fields are read
        // after the last ')': the state, then the parent PID.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string state, parent;
        fields >> state >> parent;
        if (parent == server)
            sessions.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return sessions;
}

int ftpSessionCount()
{
    return static_cast<int>(ftpSessions().size());
}

} // namespace

bool waitForFtpSessions(int count)
{
    // Up to 100 checks 50 ms apart, about five seconds.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (ftpSessionCount() == count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void freezeFtpSessions(bool frozen)
{
    for (const pid_t session : ftpSessions())
        ::kill(session, frozen ? SIGSTOP : SIGCONT);
}

void expectSameRows(const SeedRows& actual, const SeedRows& expected)
{
    // Because ASSERT_ in a void helper only returns from this function, the caller goes on unless
    // it checks HasFatalFailure.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t row = 0; row < actual.size(); ++row)
        for (std::size_t c = 0; c < seedColumnCount; ++c)
            ASSERT_EQ(actual.field(row, static_cast<SeedColumn>(c)), expected.field(row, static_cast<SeedColumn>(c)))
                << "row " << row << " column " << c;
}

} // namespace farrowlind::testing
