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
    if (!connection_)
        return false;
    // A result nobody stored would block every later statement ("commands out of sync"): this
    // statement fails, as the library would have it, but the connection is made usable again.
    if (resultWaiting_) {
        discardWaitingResult();
        return false;
    }
    const unsigned long length = strnlen(sql.c_str(), sql.size());
    if (mysql_real_query(connection_.get(), sql.c_str(), length) != 0)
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

void DbGateway::discardWaitingResult()
{
    resultWaiting_ = false;
    mysql_free_result(mysql_store_result(connection_.get()));
}

} // namespace farrowlind
