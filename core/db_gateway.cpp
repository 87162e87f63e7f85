#include "core/db_gateway.h"

#include <mysql.h>

#include <cstring>
#include <string_view>

namespace farrowlind {
namespace {

// Every connection, and every automatic reconnection, starts in gb2312: on any other character
// set stored texts would be converted, and on gbk the byte-wise escaping would not be safe.
constexpr const char* connectionCharset = "gb2312";

const char* givenOrNull(const GbkText& text)
{
    return text.empty() ? nullptr : text.c_str();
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
                        const GbkText& database, std::uint32_t port)
{
    connection_.reset();
    resultWaiting_ = false;
    std::unique_ptr<st_mysql, Close> connection(mysql_init(nullptr));
    if (!connection)
        return false;
    const my_bool reconnect = 1;
    mysql_options(connection.get(), MYSQL_OPT_RECONNECT, &reconnect);
    mysql_options(connection.get(), MYSQL_SET_CHARSET_NAME, connectionCharset);
    if (!mysql_real_connect(connection.get(), givenOrNull(host), givenOrNull(user),
                            givenOrNull(password), givenOrNull(database), port, nullptr, 0))
        return false;
    connection_ = std::move(connection);
    return true;
}

bool DbGateway::execute(const GbkText& sql)
{
    if (!send(sql))
        return false;
    resultWaiting_ = mysql_field_count(connection_.get()) > 0;
    return true;
}

StreamedResult DbGateway::executeStreamed(const GbkText& sql)
{
    if (!send(sql) || mysql_field_count(connection_.get()) == 0)
        return {};
    return StreamedResult(connection_.get(), mysql_use_result(connection_.get()));
}

// The one way a statement reaches the server.
bool DbGateway::send(const GbkText& sql)
{
    if (!connection_)
        return false;
    // A result nobody stored would block every later statement ("commands out of sync"): this
    // statement fails, as the library would have it, but the connection is made usable again.
    if (resultWaiting_) {
        discardWaitingResult();
        return false;
    }
    const unsigned long length = strnlen(sql.c_str(), sql.size());
    return mysql_real_query(connection_.get(), sql.c_str(), length) == 0;
}

ResultCursor DbGateway::storeResult()
{
    if (!connection_ || !resultWaiting_)
        return {};
    resultWaiting_ = false;
    return ResultCursor(mysql_store_result(connection_.get()));
}

void DbGateway::discardWaitingResult()
{
    resultWaiting_ = false;
    mysql_free_result(mysql_store_result(connection_.get()));
}

} // namespace farrowlind
