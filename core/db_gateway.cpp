#include "core/db_gateway.h"

#include <errmsg.h>
#include <mysql.h>

#include <chrono>
#include <cstring>
#include <string_view>

namespace farrowlind {
namespace {

// Every connection, and every reconnection, starts in gb2312: on any other character set stored
// texts would be converted, and on gbk the byte-wise escaping would not be safe.
constexpr const char* connectionCharset = "gb2312";
// How long a connection may sit unused before it is asked whether it still lives.
constexpr std::chrono::seconds idleBeforeCheck{1};
constexpr const char* sessionCheckStatement =
    "select @@character_set_client as `charset`, @@sql_mode as `mode`";
// With this mode a backslash no longer escapes, and an escaped quote ends the value.
constexpr std::string_view noBackslashEscapes = "NO_BACKSLASH_ESCAPES";

const char* givenOrNull(const GbkText& text)
{
    return text.empty() ? nullptr : text.c_str();
}

bool holdsMode(std::string_view modes, std::string_view mode)
{
    for (;;) {
        const std::size_t comma = modes.find(',');
        if (modes.substr(0, comma) == mode)
            return true;
        if (comma == std::string_view::npos)
            return false;
        modes.remove_prefix(comma + 1);
    }
}

// Asked of the server itself: its settings or an init_connect statement may have moved the
// session away from what the connection asked for.
bool statementsAreSafeOn(st_mysql* connection)
{
    if (mysql_real_query(connection, sessionCheckStatement, std::strlen(sessionCheckStatement)) != 0)
        return false;
    ResultCursor cursor(mysql_store_result(connection));
    GbkText charset, modes;
    return cursor.readField("charset", charset) && cursor.readField("mode", modes)
           && charset == connectionCharset && !holdsMode(modes, noBackslashEscapes);
}

// Every mode sets both switches: from Connector/C 3.4 on, the library's own default is to
// encrypt and verify, which would turn Off and Preferred into Required.
void applyTls(st_mysql* connection, const TlsSettings& tls)
{
    const my_bool encrypt = tls.mode != TlsMode::Off;
    const my_bool verify = tls.mode == TlsMode::Required;
    mysql_options(connection, MYSQL_OPT_SSL_ENFORCE, &encrypt);
    mysql_options(connection, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    if (verify && !tls.caFile.empty())
        mysql_options(connection, MYSQL_OPT_SSL_CA, tls.caFile.c_str());
}

// Without bounds a server that accepts and then says nothing holds the caller forever.
void applyTimeouts(st_mysql* connection, const DbGateway::Timeouts& timeouts)
{
    mysql_options(connection, MYSQL_OPT_CONNECT_TIMEOUT, &timeouts.connect);
    mysql_options(connection, MYSQL_OPT_READ_TIMEOUT, &timeouts.read);
    mysql_options(connection, MYSQL_OPT_WRITE_TIMEOUT, &timeouts.write);
}

} // namespace

void ResultCursor::Release::operator()(st_mysql_res* result) const
{
    mysql_free_result(result);
}

ResultCursor::ResultCursor(st_mysql_res* result)
    : result_(result)
{
}

std::uint64_t ResultCursor::rowCount() const
{
    return result_ ? mysql_num_rows(result_.get()) : 0;
}

bool ResultCursor::readField(const GbkText& columnName, GbkText& destination)
{
    if (!result_)
        return false;
    MYSQL_RES* result = result_.get();

    const unsigned columnCount = mysql_num_fields(result);
    const MYSQL_FIELD* fields = mysql_fetch_fields(result);
    unsigned column = 0;
    while (column < columnCount
           && std::string_view(fields[column].name, fields[column].name_length) != columnName)
        ++column;
    if (column == columnCount)
        return false;

    const std::uint64_t rows = mysql_num_rows(result);
    if (rows == 0)
        return false;

    // Past the last row the last row is read; either way the position is restored afterwards.
    const MYSQL_ROW_OFFSET position = mysql_row_tell(result);
    MYSQL_ROW row = mysql_fetch_row(result);
    if (!row) {
        mysql_data_seek(result, rows - 1);
        row = mysql_fetch_row(result);
    }
    if (!row) {
        mysql_row_seek(result, position);
        return false;
    }
    const unsigned long* lengths = mysql_fetch_lengths(result);
    const char* value = row[column];
    if (value)
        destination.assign(value, strnlen(value, lengths[column]));
    else
        destination.clear();
    mysql_row_seek(result, position);
    return true;
}

bool ResultCursor::nextRow()
{
    return result_ && mysql_fetch_row(result_.get()) != nullptr;
}

void StreamedResult::Release::operator()(st_mysql_res* result) const
{
    mysql_free_result(result);
}

StreamedResult::StreamedResult(st_mysql* connection, st_mysql_res* result)
    : connection_(connection)
    , result_(result)
    , columnCount_(result ? mysql_num_fields(result) : 0)
{
}

int StreamedResult::columnIndex(std::string_view columnName) const
{
    if (!result_)
        return -1;
    const MYSQL_FIELD* fields = mysql_fetch_fields(result_.get());
    for (unsigned column = 0; column < columnCount_; ++column)
        if (std::string_view(fields[column].name, fields[column].name_length) == columnName)
            return static_cast<int>(column);
    return -1;
}

bool StreamedResult::nextRow()
{
    row_ = nullptr;
    if (!result_ || failed_)
        return false;
    row_ = mysql_fetch_row(result_.get());
    if (!row_) {
        // The end of the rows and a broken connection look alike here; only the error tells.
        failed_ = mysql_errno(connection_) != 0;
        result_.reset();
        return false;
    }
    lengths_ = mysql_fetch_lengths(result_.get());
    return true;
}

std::string_view StreamedResult::field(int column) const
{
    if (!row_ || column < 0 || static_cast<unsigned>(column) >= columnCount_)
        return {};
    const char* value = row_[column];
    return value ? std::string_view(value, strnlen(value, lengths_[column])) : std::string_view();
}

void DbGateway::Close::operator()(st_mysql* connection) const
{
    mysql_close(connection);
}

bool DbGateway::connect(const GbkText& host, const GbkText& user, const GbkText& password,
                        const GbkText& database, std::uint32_t port, const TlsSettings& tls)
{
    connection_.reset();
    resultWaiting_ = false;
    lostError_ = 0;
    endpoint_ = {host, user, password, database, port, tls};
    return openCheckedConnection();
}

// The first host that accepts the connection serves it; a cluster's nodes can stand in for
// each other this way.
DbGateway::Connection DbGateway::openConnection() const
{
    for (const HostAndPort& server : hostList(endpoint_.host, endpoint_.port))
        if (Connection connection = openConnectionTo(server))
            return connection;
    return nullptr;
}

DbGateway::Connection DbGateway::openConnectionTo(const HostAndPort& server) const
{
    Connection connection(mysql_init(nullptr));
    if (!connection)
        return nullptr;
    // The library's own reconnection would resend a statement on a session nobody has checked;
    // the gateway reconnects itself (see sendStatement).
    const my_bool reconnect = 0;
    mysql_options(connection.get(), MYSQL_OPT_RECONNECT, &reconnect);
    mysql_options(connection.get(), MYSQL_SET_CHARSET_NAME, connectionCharset);
    // A host named "localhost" would otherwise mean the local socket, which has neither the
    // port nor the encryption the settings ask for.
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(connection.get(), MYSQL_OPT_PROTOCOL, &protocol);
    applyTls(connection.get(), endpoint_.tls);
    applyTimeouts(connection.get(), timeouts_);
    if (!mysql_real_connect(connection.get(), server.host.c_str(), givenOrNull(endpoint_.user),
                            givenOrNull(endpoint_.password), givenOrNull(endpoint_.database),
                            server.port, nullptr, 0))
        return nullptr;
    return connection;
}

// Replaces the connection only with one whose session is safe for statements.
bool DbGateway::openCheckedConnection()
{
    Connection connection = openConnection();
    if (!connection || !statementsAreSafeOn(connection.get()))
        return false;
    checkedThread_ = mysql_thread_id(connection.get());
    connection_ = std::move(connection);
    resultWaiting_ = false;
    lastUsed_ = std::chrono::steady_clock::now();
    return true;
}

// Another thread id is another session, which is checked before it carries anything.
bool DbGateway::sessionIsChecked()
{
    const unsigned long thread = mysql_thread_id(connection_.get());
    if (thread == checkedThread_)
        return true;
    if (!statementsAreSafeOn(connection_.get()))
        return false;
    checkedThread_ = thread;
    return true;
}

StreamedResult DbGateway::executeStreamed(const GbkText& sql)
{
    if (!sendStatement(sql) || mysql_field_count(connection_.get()) == 0)
        return {};
    return StreamedResult(connection_.get(), mysql_use_result(connection_.get()));
}

// The one way a statement reaches the server.
bool DbGateway::sendStatement(const GbkText& sql)
{
    lostError_ = 0;
    if (!connection_)
        return false;
    // A result nobody stored would block every later statement ("commands out of sync"): this
    // statement fails, as the library would have it, but the connection is made usable again.
    if (resultWaiting_) {
        discardWaitingResult();
        return false;
    }
    if (!sessionIsChecked())
        return false;
    unsigned int status = 0;
    mariadb_get_infov(connection_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status);
    const bool inTransaction = (status & SERVER_STATUS_IN_TRANS) != 0;
    // An idle connection may have been closed by a server that restarted or timed it out, and
    // a write that meets a closed connection is lost on the way back, where it cannot be told
    // from one that ran. It is asked first and replaced when dead.
    const auto sent = std::chrono::steady_clock::now();
    if (!inTransaction && sent - lastUsed_ >= idleBeforeCheck && mysql_ping(connection_.get()) != 0
        && !openCheckedConnection())
        return false;
    lastUsed_ = sent;
    const unsigned long length = strnlen(sql.c_str(), sql.size());
    if (mysql_real_query(connection_.get(), sql.c_str(), length) == 0)
        return true;
    // "Gone" means the statement never reached the server (it restarted, or dropped the idle
    // connection): it is sent once more on a fresh, checked session. A statement lost in any
    // other way may have run, and one of a transaction belonged to the lost session: neither is
    // repeated, but what comes next starts on a fresh session. Nothing that waited out a bound
    // is repeated either: the library reports a write time-out as "gone" too, and the user has
    // waited long enough.
    const unsigned error = mysql_errno(connection_.get());
    const bool timedOut =
        std::chrono::steady_clock::now() - sent >= std::chrono::seconds(timeouts_.write);
    // The library's own errors are the connection's; the server's are the statement's.
    if (error < CR_MIN_ERROR || error > CR_MAX_ERROR || timedOut)
        return false;
    if (error != CR_SERVER_GONE_ERROR || inTransaction) {
        openCheckedConnection();
        lostError_ = error;   // callers still learn why the statement failed
        return false;
    }
    return openCheckedConnection() && mysql_real_query(connection_.get(), sql.c_str(), length) == 0;
}

bool DbGateway::execute(const GbkText& sql)
{
    if (!sendStatement(sql))
        return false;
    resultWaiting_ = mysql_field_count(connection_.get()) > 0;
    return true;
}

ResultCursor DbGateway::storeResult()
{
    if (!connection_ || !resultWaiting_)
        return {};
    resultWaiting_ = false;
    return ResultCursor(mysql_store_result(connection_.get()));
}

unsigned DbGateway::errorNumber() const
{
    if (lostError_ != 0)
        return lostError_;
    return connection_ ? mysql_errno(connection_.get()) : CR_CONNECTION_ERROR;
}

std::uint64_t DbGateway::affectedRows() const
{
    if (!connection_)
        return 0;
    const my_ulonglong rows = mysql_affected_rows(connection_.get());
    return rows == static_cast<my_ulonglong>(-1) ? 0 : rows;
}

void DbGateway::discardWaitingResult()
{
    resultWaiting_ = false;
    mysql_free_result(mysql_store_result(connection_.get()));
}

} // namespace farrowlind
