/*
 * Reads and writes publish claims, one row per request id in service_publish, and asks the
 * catalogue table sql_new whether a file name is already listed. Request ids are written through
 * sqlHexLiteral and texts through escapeSqlText. Each method keeps a database failure apart from a
 * plain absence.
 */
#include "server/publish_requests.h"

#include "core/hex_text.h"

#include <string>

namespace farrowlind::service {

ClaimLookup PublishRequests::find(const std::string& requestId, PublishClaim& claim)
{
    // A failed statement or a missing result set is Unavailable. Only a result that was actually
    // read counts as an answer.
    if (!db_.execute("SELECT `username`, `file_name`, `size_kb` FROM `dunmerecat`.`service_publish` "
                     "WHERE `request_id` = " + sqlHexLiteral(requestId)))
        return ClaimLookup::Unavailable;
    ResultCursor cursor = db_.storeResult();
    if (!cursor.isPresent())
        return ClaimLookup::Unavailable;
    GbkText size;
    // No row, or a row whose fields cannot be read, counts as no claim at all.
    if (cursor.rowCount() == 0 || !cursor.readField("username", claim.userName)
        || !cursor.readField("file_name", claim.fileName) || !cursor.readField("size_kb", size))
        return ClaimLookup::None;
    claim.sizeKb = static_cast<std::int32_t>(std::stol(size));
    return ClaimLookup::Found;
}

bool PublishRequests::add(const std::string& requestId, const PublishClaim& claim)
{
    // Claims are kept a day: far longer than any client goes on retrying.
    db_.execute("DELETE FROM `dunmerecat`.`service_publish` WHERE `created` < NOW() - INTERVAL 1 DAY");
    // Only the insert decides the outcome. The purge above runs first, and its failure is ignored.
    return db_.execute("INSERT INTO `dunmerecat`.`service_publish` (`request_id`, `username`, `file_name`, "
                       "`size_kb`) VALUES (" + sqlHexLiteral(requestId) + ", '" + escapeSqlText(claim.userName)
                       + "', '" + escapeSqlText(claim.fileName) + "', " + std::to_string(claim.sizeKb) + ")");
}

bool PublishRequests::remove(const std::string& requestId)
{
    return db_.execute("DELETE FROM `dunmerecat`.`service_publish` WHERE `request_id` = " + sqlHexLiteral(requestId));
}

std::optional<bool> PublishRequests::published(const GbkText& fileName)
{
    if (!db_.execute("SELECT COUNT(*) AS `rows` FROM `dunmerecat`.`sql_new` WHERE `file_lj` = '"
                     + escapeSqlText(fileName) + "'"))
        return std::nullopt;
    ResultCursor cursor = db_.storeResult();
    GbkText rows;
    if (!cursor.isPresent() || !cursor.readField("rows", rows))
        return std::nullopt;
    return rows != "0";
}

} // namespace farrowlind::service
