/*
 * Moves the dunmerecat catalogue, existing or absent, into the shape the service needs, over an
 * administrator's connection. loadMigrationSettings reads the ini file, and migrateCatalogue runs
 * Migration::run. That run checks TLS, the catalogue's tables and columns, duplicate usernames and
 * which accounts reach the schema; it then narrows shared accounts, runs the kit's scripts in
 * order, sets up the service's account, narrows again and verifies. AdminLink keeps its first
 * error and then refuses every statement, so once a step fails the later ones send nothing and run
 * reports the error. A text capture of the state before and after tells whether anything changed.
 */
#include "server/catalogue_migration.h"

#include "server/migration_kit.h"
#include "server/sql_script.h"

#include "core/hex_text.h"
#include "core/host_list.h"
#include "core/ini_file.h"

#include <mysql.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string_view>
#include <tuple>

namespace farrowlind::service {
namespace {

// Names that go into statements as they are, so they hold nothing that could change one.
const std::regex userPattern("[A-Za-z0-9_.-]{1,80}");
// % and _ allow host patterns, and : allows IPv6 addresses.
const std::regex hostPattern("[A-Za-z0-9.%_:-]{1,255}");

const char* const serviceUser = "farrowlind_service";
const AccountName rulesAccount{"farrowlind_rules", "localhost"};

// The tables and columns the program reads and writes; a catalogue without them is not one.
const struct {
    // checkCatalogue requires either both tables with all these columns, compared
    // case-insensitively, or neither table.
    const char* table;
    std::vector<const char*> columns;
} catalogueTables[] = {
    {"sql_new", {"ID", "username", "file_lj", "time", "title", "dx", "donlowd", "text"}},
    {"sql_admin", {"ID", "username", "pwd", "jf", "qq", "tel", "time"}},
};

// What a direct-mode client needs, and all that a shared account keeps: reading and adding
// rows, and raising a download count (the grants of deploy/database/client_account.sh).
struct Privilege {
    std::string level;   // global, schema, table or column
    std::string schema;
    std::string table;
    std::string column;
    std::string type;
    bool grantable = false;

    // The tuple orders and compares all six fields, grantable included, so the same privilege with
    // and without grant option are distinct entries.
    auto key() const { return std::tie(level, schema, table, column, type, grantable); }
    bool operator<(const Privilege& other) const { return key() < other.key(); }
    bool operator==(const Privilege& other) const { return key() == other.key(); }
};

// None of these is grantable, so any grant option that is held falls outside the set.
const std::set<Privilege> directModePrivileges = {
    {"table", "dunmerecat", "sql_new", "", "SELECT"},
    {"table", "dunmerecat", "sql_new", "", "INSERT"},
    {"column", "dunmerecat", "sql_new", "donlowd", "UPDATE"},
    {"table", "dunmerecat", "sql_admin", "", "SELECT"},
    {"table", "dunmerecat", "sql_admin", "", "INSERT"},
};

// Privileges at the global or schema level that reach the rows of a table.
const char* const tableReachingPrivileges =
    "('SELECT', 'INSERT', 'UPDATE', 'DELETE', 'DROP', 'ALTER', 'TRIGGER', 'INDEX', 'CREATE', "
    "'CREATE VIEW', 'LOCK TABLES', 'REFERENCES', 'DELETE HISTORY')";

std::string quotedName(std::string_view name, char quote = '`')
{
    // A quote inside the name is doubled. For example, a`b becomes `a``b`.
    std::string quoted(1, quote);
    for (const char c : name) {
        if (c == quote)
            quoted += quote;
        quoted += c;
    }
    return quoted + quote;
}

std::string accountText(const AccountName& account)
{
    // The 'user'@'host' form, the same form the GRANTEE columns of information_schema use, which
    // checkAccounts compares against.
    return quotedName(account.user, '\'') + "@" + quotedName(account.host, '\'');
}

// Bytes of a name shown on a terminal: anything but printable ASCII as \xNN.
std::string printable(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // A backslash is escaped too, so a shown \x always stands for an escaped byte.
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            shown += c;
        } else {
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 15];
        }
    }
    return shown;
}

std::optional<AccountName> parseAccount(std::string_view text)
{
    // Strips one pair of matching quotes from each part, so "'farrowlind'@'%'" gives user
    // farrowlind and host %. Both parts must then match the patterns.
    auto unquoted = [](std::string_view part) {
        if (part.size() >= 2 && (part.front() == '\'' || part.front() == '`' || part.front() == '"')
            && part.back() == part.front())
            part = part.substr(1, part.size() - 2);
        return std::string(part);
    };
    // Splits at the last '@'.
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    AccountName account{unquoted(text.substr(0, at)), unquoted(text.substr(at + 1))};
    if (!std::regex_match(account.user, userPattern) || !std::regex_match(account.host, hostPattern))
        return std::nullopt;
    return account;
}

std::vector<std::string_view> listItems(std::string_view text)
{
    // Splits on commas, trims spaces and drops empty items: " a, ,b" gives {"a", "b"}.
    std::vector<std::string_view> items;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (!item.empty())
            items.push_back(item);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

using Row = std::vector<std::optional<std::string>>;

// The administrator's connection, and every statement the move sends through it. The first
// failure is kept and ends the move.
class AdminLink {
public:
    explicit AdminLink(std::FILE* out)
        : out_(out)
    {
    }

    // With a socket, connects as localhost over it. Otherwise it uses the administrator's host,
    // with its port or else the service's, or failing that the service's host list. Hosts are
    // tried in turn; error holds the last failure.
    bool connect(const ServerSettings& service, const MigrationSettings& migration)
    {
        const DatabaseSettings& db = service.database;
        std::vector<HostAndPort> hosts;
        if (!migration.adminSocket.empty())
            hosts.push_back({"localhost", 0});
        else if (!migration.adminHost.empty())
            hosts.push_back({migration.adminHost, migration.adminPort ? migration.adminPort : db.port});
        else
            hosts = hostList(db.host, db.port);
        for (const HostAndPort& host : hosts) {
            // The reset closes the handle of any earlier attempt.
            connection_.reset(mysql_init(nullptr));
            MYSQL* c = connection_.get();
            mysql_options(c, MYSQL_SET_CHARSET_NAME, "utf8mb4");
            const unsigned timeout = 10;
            mysql_options(c, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
            // The TLS options are set only for TCP; none are set for a socket.
            if (migration.adminSocket.empty()) {
                // The administrator's password travels as the service's would.
                const my_bool encrypt = db.tls.mode != TlsMode::Off;
                const my_bool verify = db.tls.mode == TlsMode::Required;
                mysql_options(c, MYSQL_OPT_SSL_ENFORCE, &encrypt);
                mysql_options(c, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
                if (verify && !db.tls.caFile.empty())
                    mysql_options(c, MYSQL_OPT_SSL_CA, db.tls.caFile.c_str());
            }
            const char* password = migration.adminPassword.empty() ? nullptr : migration.adminPassword.c_str();
            if (mysql_real_connect(c, host.host.c_str(), migration.adminUser.c_str(), password, nullptr,
                                   host.port, migration.adminSocket.empty() ? nullptr : migration.adminSocket.c_str(),
                                   CLIENT_MULTI_RESULTS))
                return true;
            error = "cannot log in as the administrator " + migration.adminUser + " at "
                    + (migration.adminSocket.empty() ? host.host : migration.adminSocket) + ": "
                    + mysql_error(c);
        }
        if (hosts.empty())
            error = "no database host to connect to";
        return false;
    }

    bool run(const std::string& statement)
    {
        // Once an error is kept, every later statement is skipped.
        if (!error.empty())
            return false;
        MYSQL* c = connection_.get();
        if (mysql_real_query(c, statement.data(), statement.size()) != 0)
            return fail(statement);
        // Every result of the statement is read, so that the next one can be sent.
        do {
            // Drains the results until mysql_next_result reports no more or an error, and
            // mysql_errno then tells which it was.
            mysql_free_result(mysql_store_result(c));
        } while (mysql_next_result(c) == 0);
        if (mysql_errno(c) != 0)
            return fail(statement);
        return true;
    }

    bool runScript(std::string_view script)
    {
        for (const std::string& statement : sqlStatements(script))
            if (!run(statement))
                return false;
        return true;
    }

    std::vector<Row> rows(const std::string& query)
    {
        std::vector<Row> result;
        if (!error.empty())
            return result;
        MYSQL* c = connection_.get();
        if (mysql_real_query(c, query.data(), query.size()) != 0) {
            fail(query);
            return result;
        }
        // The result set is freed whichever way the function returns.
        std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> set(mysql_store_result(c), &mysql_free_result);
        // No set means either a statement without a result, which is no error, or a failure.
        if (!set) {
            if (mysql_errno(c) != 0)
                fail(query);
            return result;
        }
        const unsigned columns = mysql_num_fields(set.get());
        while (MYSQL_ROW row = mysql_fetch_row(set.get())) {
            const unsigned long* lengths = mysql_fetch_lengths(set.get());
            Row values;
            for (unsigned i = 0; i < columns; ++i)
                values.push_back(row[i] ? std::optional<std::string>(std::string(row[i], lengths[i])) : std::nullopt);
            result.push_back(std::move(values));
        }
        return result;
    }

    std::string value(const std::string& query)
    {
        const std::vector<Row> found = rows(query);
        // Empty for no row or NULL, so callers comparing against "0", "1" or "2" treat a failure
        // as a mismatch.
        return found.empty() || found[0].empty() ? std::string() : found[0][0].value_or("");
    }

    // Rows of a statement that may fail for a reason that is no error here (an account that
    // does not exist yet): nothing, and no error kept.
    std::vector<Row> rowsIfAny(const std::string& query)
    {
        if (!error.empty())
            return {};
        std::vector<Row> found = rows(query);
        if (!error.empty()) {
            error.clear();
            return {};
        }
        return found;
    }

    void say(const std::string& line) { std::fprintf(out_, "farrowlind-server migrate: %s\n", line.c_str()); }

    std::string error;

private:
    bool fail(const std::string& statement)
    {
        MYSQL* c = connection_.get();
        // The statement is named by its first line only: it may hold a password.
        std::string head = statement.substr(0, statement.find('\n')).substr(0, 100);
        // The head is the first line cut to 100 characters, replaced entirely when it mentions a
        // password.
        if (head.find("PASSWORD") != std::string::npos || head.find("password") != std::string::npos)
            head = "(a statement that sets a password)";
        error = std::string(mysql_error(c)) + " (in: " + head + ")";
        return false;
    }

    std::FILE* out_;
    std::unique_ptr<MYSQL, decltype(&mysql_close)> connection_{nullptr, &mysql_close};
};

class Migration {
public:
    Migration(const ServerSettings& service, const MigrationSettings& migration, std::FILE* out)
        : service_(service)
        , migration_(migration)
        , db_(out)
    {
        // These accounts' grants are what state() records: the shared accounts, the rules account
        // and the service's.
        for (const AccountName& account : migration.sharedAccounts)
            accountsShown_.push_back(account);
        accountsShown_.push_back(rulesAccount);
        accountsShown_.push_back(serviceAccount());
    }

    int run()
    {
        if (!db_.connect(service_, migration_))
            return refuse(db_.error);
        // nullopt means the move was refused.
        const std::optional<bool> requireTls = serviceRequiresTls();
        if (!requireTls || !checkCatalogue() || !checkAccounts())
            return 1;
        // Captured before any change, so the comparison at the end covers every step.
        const std::string before = state();
        // The shared accounts first, before any table they must never reach exists.
        for (const AccountName& account : existingSharedAccounts())
            narrow(account);
        // The steps run in sequence; after one fails, the rest send nothing.
        step("the catalogue's tables", kit::database_schema);
        step("the UNIQUE key on account names", kit::username_key);
        step("the contact numbers, moved where no client reads them", kit::contacts);
        step("the rules on what clients write", kit::rules);
        step("the service's tables", kit::service_schema);
        step("the change feed", kit::change_feed);
        step("thanks, reports, moderators and their log", kit::community);
        // Session variables carry the service's host, password and TLS choice to the
        // service_account script that follows.
        db_.run("SET @service_host = " + sqlHexLiteral(migration_.serviceHost)
                + ", @service_password = " + sqlHexLiteral(service_.database.password)
                + ", @service_require_tls = " + (*requireTls ? "1" : "0"));
        step("the service's account " + accountText(serviceAccount())
                 + (*requireTls ? " (REQUIRE SSL)"
                    : service_.database.tls.mode == TlsMode::Off ? " (without TLS, as [database] tls=off asks)"
                                                                 : " (without TLS: the database offers none)"),
             kit::service_account);
        // Tables that were missing before now exist: the shared accounts get what they lacked.
        for (const AccountName& account : existingSharedAccounts())
            narrow(account);
        // Any failure since the connection ends here with the kept error.
        if (!db_.error.empty())
            return refuse("stopped: " + db_.error + "\nRun the command again once that is mended: every step"
                          " keeps what is already there.");
        if (!checkSharedAccountsKeptOut())
            return 1;
        // The state comparison tells a repeated run from a real move.
        if (state() == before)
            db_.say("nothing changed: the catalogue was already moved");
        else
            db_.say("the catalogue is ready for the service");
        return 0;
    }

private:
    AccountName serviceAccount() const { return {serviceUser, migration_.serviceHost}; }

    int refuse(const std::string& why)
    {
        db_.say("refused: " + why);
        return 1;
    }

    void step(const std::string& what, std::string_view script)
    {
        // A step is reported only once its whole script has run.
        if (db_.runScript(script))
            db_.say(what);
    }

    // The catalogue is the program's, or there is none yet; no name has two accounts.
    bool checkCatalogue()
    {
        std::vector<std::string> present;
        std::string missingColumns;
        for (const auto& table : catalogueTables) {
            const std::vector<Row> columns = db_.rows(
                "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 'dunmerecat'"
                " AND TABLE_NAME = '" + std::string(table.table) + "'");
            // No columns is read as a missing table. A failed query also gives none, which the
            // error check below catches.
            if (columns.empty())
                continue;
            present.push_back(table.table);
            for (const char* column : table.columns) {
                const bool found = std::any_of(columns.begin(), columns.end(), [column](const Row& row) {
                    return row[0] && strcasecmp(row[0]->c_str(), column) == 0;
                });
                if (!found)
                    missingColumns += std::string(missingColumns.empty() ? "" : ", ") + table.table + "." + column;
            }
        }
        if (!db_.error.empty())
            return refuse(db_.error), false;
        if (present.size() == 1)
            return refuse("dunmerecat holds " + present[0] + " but not the other table of the catalogue"), false;
        if (!missingColumns.empty())
            return refuse("the catalogue lacks the columns " + missingColumns), false;
        if (present.empty()) {
            db_.say("no catalogue yet: a new one is made");
            return true;
        }
        // Every username must belong to one account before the UNIQUE key step.
        const std::vector<Row> duplicates = db_.rows(
            "SELECT `username`, GROUP_CONCAT(`ID` ORDER BY `ID` SEPARATOR ', ') FROM dunmerecat.sql_admin"
            " GROUP BY `username` HAVING COUNT(*) > 1 ORDER BY `username`");
        if (!db_.error.empty())
            return refuse(db_.error), false;
        if (duplicates.empty())
            return true;
        std::string names;
        for (const Row& row : duplicates)
            names += "\n  " + printable(row[0].value_or("")) + " (ID " + row[1].value_or("") + ")";
        refuse("these account names are held by several accounts, and each name must be one account's:"
               + names
               + "\nDecide per name which account stays (log-ins have been reading the oldest ID), delete the"
                 " others, and run the command again. Nothing was changed.");
        return false;
    }

    // Only accounts named as shared (and narrowed here), administrators and the kit's own may
    // reach the catalogue's schema as a whole: any other would reach the service's tables too.
    bool checkAccounts()
    {
        std::set<std::string> known;
        for (const AccountName& account : migration_.sharedAccounts)
            known.insert(accountText(account));
        // Grantees with a table-reaching privilege globally, or on a schema pattern that
        // dunmerecat matches under LIKE (so wildcard schemas count), are collected. Those holding
        // SUPER are left out.
        const std::vector<Row> reaching = db_.rows(
            "SELECT DISTINCT g.GRANTEE FROM ("
            " SELECT GRANTEE FROM information_schema.USER_PRIVILEGES WHERE PRIVILEGE_TYPE IN "
            + std::string(tableReachingPrivileges)
            + " UNION SELECT GRANTEE FROM information_schema.SCHEMA_PRIVILEGES WHERE 'dunmerecat' LIKE TABLE_SCHEMA"
              ") g WHERE g.GRANTEE NOT IN (SELECT GRANTEE FROM information_schema.USER_PRIVILEGES"
              " WHERE PRIVILEGE_TYPE = 'SUPER') ORDER BY 1");
        std::string others;
        for (const Row& row : reaching)
            if (row[0] && !known.contains(*row[0]))
                others += "\n  " + printable(*row[0]);
        if (!db_.error.empty())
            return refuse(db_.error), false;
        if (!others.empty())
            return refuse("these accounts may reach every table of dunmerecat, the service's own included:" + others
                          + "\nName those that direct-mode clients share in [migrate] shared_accounts (they are"
                            " narrowed to what the direct mode needs), revoke the others' grants, and run the"
                            " command again. Nothing was changed."),
                   false;
        for (const AccountName& account : existingSharedAccounts()) {
            // Roles are refused because privilegesOf and narrow see only the account's own grants.
            const std::string roles = db_.value("SELECT COUNT(*) FROM mysql.roles_mapping WHERE `User` = "
                                                + sqlHexLiteral(account.user) + " AND `Host` = "
                                                + sqlHexLiteral(account.host));
            if (roles != "0")
                return refuse("the shared account " + accountText(account)
                              + " holds roles, whose grants this command cannot narrow: revoke them and run the"
                                " command again. Nothing was changed."),
                       false;
        }
        // The comma form again: any kept error is refused and returns false.
        return db_.error.empty() || (refuse(db_.error), false);
    }

    // Whether the service's account must log in over TLS: as its settings ask, if the database
    // can; a database without TLS and settings that require it stop the move.
    std::optional<bool> serviceRequiresTls()
    {
        // "YES" means the database can use TLS; any other value counts as none.
        const std::string offered = db_.value("SELECT @@have_ssl");
        if (!db_.error.empty())
            return refuse(db_.error), std::nullopt;
        const TlsMode mode = service_.database.tls.mode;
        if (mode == TlsMode::Off)
            return false;
        if (offered == "YES")
            return true;
        if (mode == TlsMode::Required)
            return refuse("the database offers no TLS, and the service's [database] tls is required: turn TLS on"
                          " in the database, or set tls=off in the service's settings"),
                   std::nullopt;
        db_.say("the database offers no TLS: the service's account logs in without it");
        return false;
    }

    std::vector<AccountName> existingSharedAccounts()
    {
        std::vector<AccountName> existing;
        for (const AccountName& account : migration_.sharedAccounts) {
            // An account counts only when exactly one row names it. This is queried afresh on
            // every call.
            const std::string count = db_.value("SELECT COUNT(*) FROM mysql.user WHERE `User` = "
                                                + sqlHexLiteral(account.user) + " AND `Host` = "
                                                + sqlHexLiteral(account.host));
            if (count == "1")
                existing.push_back(account);
        }
        return existing;
    }

    std::set<Privilege> privilegesOf(const AccountName& account)
    {
        const std::string grantee = sqlHexLiteral(accountText(account));
        std::set<Privilege> found;
        // USAGE is skipped because it grants nothing. Each level fills only the fields that apply
        // to it, leaving the rest empty.
        for (const Row& row : db_.rows(
                 "SELECT 'global', '', '', '', PRIVILEGE_TYPE, IS_GRANTABLE FROM information_schema.USER_PRIVILEGES"
                 " WHERE GRANTEE = " + grantee + " AND PRIVILEGE_TYPE <> 'USAGE'"
                 " UNION ALL SELECT 'schema', TABLE_SCHEMA, '', '', PRIVILEGE_TYPE, IS_GRANTABLE"
                 " FROM information_schema.SCHEMA_PRIVILEGES WHERE GRANTEE = " + grantee +
                 " UNION ALL SELECT 'table', TABLE_SCHEMA, TABLE_NAME, '', PRIVILEGE_TYPE, IS_GRANTABLE"
                 " FROM information_schema.TABLE_PRIVILEGES WHERE GRANTEE = " + grantee +
                 " UNION ALL SELECT 'column', TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, PRIVILEGE_TYPE, IS_GRANTABLE"
                 " FROM information_schema.COLUMN_PRIVILEGES WHERE GRANTEE = " + grantee))
            found.insert({row[0].value_or(""), row[1].value_or(""), row[2].value_or(""), row[3].value_or(""),
                          row[4].value_or(""), row[5].value_or("") == "YES"});
        return found;
    }

    // A column privilege is granted on its table; privilegeOf adds the column.
    static std::string objectOf(const Privilege& p)
    {
        if (p.level == "global")
            return "*.*";
        if (p.level == "schema")
            return quotedName(p.schema) + ".*";
        return quotedName(p.schema) + "." + quotedName(p.table);
    }

    static std::string privilegeOf(const Privilege& p)
    {
        return p.type + (p.level == "column" ? " (" + quotedName(p.column) + ")" : "");
    }

    // What the direct mode needs is granted first, then everything else revoked, so that
    // clients of the direct mode never lose a statement they use. Nothing is sent when the
    // account holds exactly that already.
    void narrow(const AccountName& account)
    {
        const std::string name = accountText(account);
        const std::set<Privilege> held = privilegesOf(account);
        // Grants wait until both tables exist. The second narrow, run after the schema step,
        // supplies them.
        const bool tablesExist = db_.value("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA"
                                           " = 'dunmerecat' AND TABLE_NAME IN ('sql_new', 'sql_admin')")
                                 == "2";
        std::vector<std::string> statements;
        if (tablesExist)
            for (const Privilege& needed : directModePrivileges)
                if (!held.contains(needed) && !held.contains(withGrantOption(needed)))
                    statements.push_back("GRANT " + privilegeOf(needed) + " ON " + objectOf(needed) + " TO " + name);
        std::set<std::string> revoked;
        for (const Privilege& p : held) {
            Privilege plain = p;
            plain.grantable = false;
            // Every held privilege outside the set is revoked. A grant option is revoked once per
            // object, so SELECT and INSERT both grantable on sql_new give one REVOKE GRANT OPTION.
            if (!directModePrivileges.contains(plain))
                statements.push_back("REVOKE " + privilegeOf(p) + " ON " + objectOf(p) + " FROM " + name);
            if (p.grantable && revoked.insert(objectOf(p)).second)
                statements.push_back("REVOKE GRANT OPTION ON " + objectOf(p) + " FROM " + name);
        }
        if (statements.empty())
            return;
        // Stops at the first failed statement; the kept error ends the move in run.
        for (const std::string& statement : statements)
            if (!db_.run(statement))
                return;
        db_.say("narrowed the shared account " + name + " to what the direct mode needs");
    }

    static Privilege withGrantOption(Privilege p)
    {
        p.grantable = true;
        return p;
    }

    // The proof, after the move: no shared account holds anything on another table.
    bool checkSharedAccountsKeptOut()
    {
        for (const AccountName& account : existingSharedAccounts()) {
            for (const Privilege& p : privilegesOf(account)) {
                Privilege plain = p;
                plain.grantable = false;
                // Anything beyond the needed set, or any grant option, fails the proof.
                if (!directModePrivileges.contains(plain) || p.grantable)
                    return refuse("the shared account " + accountText(account) + " still holds " + privilegeOf(p)
                                  + " on " + objectOf(p)),
                           false;
            }
        }
        return db_.error.empty() || (refuse(db_.error), false);
    }

    // Everything the move could change: tables and their rows, triggers, routines and the
    // grants of the accounts it touches. Kept in memory only: the grants hold password hashes.
    std::string state()
    {
        std::string text;
        // Fields are joined with a 0x1f separator and NULL is written as "NULL", so differing rows
        // never run together into the same text.
        auto add = [&text](const std::vector<Row>& rows) {
            for (const Row& row : rows)
                for (const auto& field : row)
                    text += field.value_or("NULL") + '\x1f';
        };
        for (const Row& table : db_.rows("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA"
                                         " = 'dunmerecat' ORDER BY 1")) {
            const std::string name = "dunmerecat." + quotedName(table[0].value_or(""));
            add(db_.rows("SHOW CREATE TABLE " + name));
            // EXTENDED makes the checksum read every row, so changed contents show too.
            add(db_.rows("CHECKSUM TABLE " + name + " EXTENDED"));
        }
        add(db_.rows("SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORDER,"
                     " ACTION_STATEMENT, DEFINER, SQL_MODE FROM information_schema.TRIGGERS"
                     " WHERE TRIGGER_SCHEMA = 'dunmerecat' ORDER BY 1"));
        add(db_.rows("SELECT ROUTINE_NAME, ROUTINE_TYPE, ROUTINE_DEFINITION, DEFINER, SECURITY_TYPE, SQL_MODE"
                     " FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = 'dunmerecat' ORDER BY 1, 2"));
        for (const AccountName& account : accountsShown_)
            add(db_.rowsIfAny("SHOW GRANTS FOR " + accountText(account)));
        return text;
    }

    const ServerSettings& service_;
    const MigrationSettings& migration_;
    AdminLink db_;
    std::vector<AccountName> accountsShown_;
};

} // namespace

MigrationSettingsResult loadMigrationSettings(const std::string& path)
{
    MigrationSettingsResult result;
    // Only the first problem is kept, prefixed with the path; reading goes on regardless.
    auto fail = [&result, &path](const std::string& why) {
        if (result.error.empty())
            result.error = path + ": " + why;
    };
    const IniReadResult read = readIniFile(path);
    if (!read.error.empty()) {
        fail("cannot read it: " + read.error);
        return result;
    }
    MigrationSettings& settings = result.settings;
    const IniFile& file = read.file;
    settings.adminSocket = file.value("administrator", "socket").value_or("");
    // root is the default only when a socket is given; otherwise the user must be named.
    settings.adminUser = file.value("administrator", "user").value_or(settings.adminSocket.empty() ? "" : "root");
    settings.adminPassword = file.value("administrator", "password").value_or("");
    settings.adminHost = file.value("administrator", "host").value_or("");
    if (const auto port = file.value("administrator", "port")) {
        if (const auto parsed = parsePort(*port))
            settings.adminPort = *parsed;
        else
            fail("[administrator] port must be a port from 1 to 65535");
    }
    if (settings.adminUser.empty())
        fail("[administrator] user is missing (or give socket, to log in as root over the local socket)");
    // The file holds an administrator's password: like ~/.my.cnf, for its owner's eyes only.
    struct stat status {};
    // Any group or other bit fails: 0640 is refused and 0600 passes. Checked only when a password
    // is set and stat succeeds.
    if (!settings.adminPassword.empty() && ::stat(path.c_str(), &status) == 0 && (status.st_mode & 077) != 0)
        fail("others may read it, and it holds an administrator's password: chmod 600 " + path);

    settings.serviceHost = file.value("migrate", "service_host").value_or("");
    if (settings.serviceHost.empty())
        fail("[migrate] service_host is missing: the address the service connects to the database from");
    else if (!std::regex_match(settings.serviceHost, hostPattern))
        fail("[migrate] service_host must be a host name, an address or a pattern such as 10.0.0.%");
    const std::string shared = file.value("migrate", "shared_accounts").value_or("");
    // Each item must parse as an account; a bad one is shown with printable.
    for (const std::string_view item : listItems(shared)) {
        if (const auto account = parseAccount(item))
            settings.sharedAccounts.push_back(*account);
        else
            fail("[migrate] shared_accounts: '" + printable(item) + "' is not an account such as 'farrowlind'@'%'");
    }
    return result;
}

int migrateCatalogue(const ServerSettings& service, const MigrationSettings& migration, std::FILE* out)
{
    // Returns 0 when the catalogue is ready and 1 on any refusal.
    return Migration(service, migration, out).run();
}

} // namespace farrowlind::service
