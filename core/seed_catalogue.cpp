/*
 * Runs the catalogue's SQL through the shared DbGateway: a streamed listing cut into batches, a
 * lookup by ID, a download count raised by compare-and-set, and the insert of a new seed. User
 * texts go through escapeSqlText inside single quotes, and numbers through std::to_string. The
 * static helpers turn a file's size into whole KB and read the stored count text, which may hold
 * full-width GBK characters, as a number.
 */
#include "core/seed_catalogue.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace farrowlind {
namespace {

constexpr const char* listStatement = "select * from `sql_new`";
// The listed columns, in SeedColumn order.
constexpr std::array<std::string_view, seedColumnCount> listedColumnNames = {
    "ID", "username", "title", "dx", "time", "donlowd"};
constexpr const char* findStatementHead = "select * from `sql_new` where `ID`='";
constexpr const char* bumpStatementHead = "UPDATE  `dunmerecat`.`sql_new` SET  `donlowd` =  '";
constexpr const char* bumpStatementMiddle = "' WHERE  `sql_new`.`ID` ='";
constexpr const char* compareStatementMiddle = "' AND `donlowd` = '";
// Enough for every other download of the seed in flight to win once before this one does.
constexpr int mostCountAttempts = 200;
// The ID is given as NULL so the database assigns it; the count starts at '0'.
constexpr const char* publishStatementHead =
    "INSERT INTO `dunmerecat`.`sql_new` (`ID`, `username`, `file_lj`, `time`, `title`, `dx`, "
    "`donlowd`, `text`) VALUES (NULL, '";

// The single-byte form of a character of the count text, or 0 for anything else.
char countCharacter(const GbkText& text, std::size_t& at)
{
    // The caller must keep at below the text's size. A lead byte with no trail byte returns 0
    // without advancing, which ends every parse loop.
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        ++at;
        return static_cast<char>(lead);
    }
    if (at + 1 >= text.size())
        return 0;
    const auto trail = static_cast<unsigned char>(text[at + 1]);
    at += 2;
    return halfWidthOf(lead, trail);
}

bool isBlank(char c)
{
    // Space plus 0x09 to 0x0D: tab, line feed, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

SeedRows SeedCatalogue::listSeeds()
{
    SeedRows seeds;
    // With the largest batchRows a batch never fills, so onBatch runs at most once, at the end,
    // with every row; an empty catalogue never calls it.
    const bool listed = listSeedsInBatches(std::numeric_limits<std::size_t>::max(), [&](SeedRows& batch) {
        seeds = std::move(batch);
        return true;
    });
    // A listing cut short is no catalogue: nothing of it is shown.
    if (!listed)
        seeds.clear();
    return seeds;
}

bool SeedCatalogue::listSeedsInBatches(std::size_t batchRows, const std::function<bool(SeedRows&)>& onBatch)
{
    StreamedResult result = db_.executeStreamed(listStatement);
    if (!result.isPresent())
        return false;
    std::array<int, seedColumnCount> columns;
    for (std::size_t c = 0; c < seedColumnCount; ++c)
        columns[c] = result.columnIndex(listedColumnNames[c]);
    SeedRows batch;
    SeedRows::Fields fields;
    while (result.nextRow()) {
        for (std::size_t c = 0; c < seedColumnCount; ++c)
            fields[c] = result.field(columns[c]);
        batch.append(fields);
        // A batchRows of 0 never equals a size of at least 1, so everything then comes in the
        // final call.
        if (batch.size() == batchRows) {
            if (!onBatch(batch))
                return false;
            batch.clear();
        }
    }
    // A listing that breaks off returns false even after earlier batches were handed over.
    if (result.failed())
        return false;
    // The last, partial batch is handed over only when it holds rows.
    return batch.empty() || onBatch(batch);
}

SeedLookup SeedCatalogue::findSeed(const GbkText& id)
{
    SeedLookup lookup;
    // A failed query gives found false, the same answer as for an ID with no row.
    if (!db_.execute(findStatementHead + escapeSqlText(id) + "'"))
        return lookup;
    ResultCursor cursor = db_.storeResult();
    if (cursor.rowCount() > 0) {
        lookup.found = true;
        cursor.readField("file_lj", lookup.fileName);
        cursor.readField("donlowd", lookup.downloadCount);
        cursor.readField("text", lookup.description);
    }
    cursor.freeResult();
    return lookup;
}

bool SeedCatalogue::bumpDownloadCount(const GbkText& id, const GbkText& downloadCount)
{
    // Written whatever the count is by then: a change made between the read and this write is
    // overwritten. Example: "41" is written as 42.
    const std::int64_t newCount = parseDownloadCount(downloadCount) + 1;
    return db_.execute(bumpStatementHead + std::to_string(newCount) + bumpStatementMiddle
                       + escapeSqlText(id) + "'");
}

bool SeedCatalogue::countDownload(const GbkText& id)
{
    // Each attempt reads the row again; after 200 lost races the method gives up with false.
    for (int attempt = 0; attempt < mostCountAttempts; ++attempt) {
        const SeedLookup lookup = findSeed(id);
        if (!lookup.found)
            return false;
        const GbkText newCount = std::to_string(parseDownloadCount(lookup.downloadCount) + 1);
        // A count at the 32-bit limit reads as the limit and is written as it stands.
        if (newCount == lookup.downloadCount)
            return true;
        // NULL and '' both read as the empty text; either is the count that was read.
        const GbkText expected = lookup.downloadCount.empty()
                                     ? "' AND (`donlowd` = '' OR `donlowd` IS NULL)"
                                     : compareStatementMiddle + escapeSqlText(lookup.downloadCount) + "'";
        if (!db_.execute(bumpStatementHead + newCount + bumpStatementMiddle + escapeSqlText(id)
                         + expected))
            return false;
        // No affected row means the count (or the row) changed after findSeed read it, so the loop
        // tries again.
        if (db_.affectedRows() > 0)
            return true;
    }
    return false;
}

bool SeedCatalogue::publishSeed(const GbkText& userName, const GbkText& remoteName,
                                const GbkText& title, std::int32_t sizeKb,
                                const GbkText& description)
{
    // The size is stored as text with a suffix, e.g. 300 becomes '300KB'; the time comes from
    // CURRENT_TIMESTAMP.
    return db_.execute(publishStatementHead + escapeSqlText(userName) + "', '"
                       + escapeSqlText(remoteName) + "', CURRENT_TIMESTAMP, '"
                       + escapeSqlText(title) + "', '" + std::to_string(sizeKb) + "KB', '0', '"
                       + escapeSqlText(description) + "')");
}

std::int32_t SeedCatalogue::seedSizeKb(const LocalPath& localPath)
{
    std::error_code error;
    const auto status = std::filesystem::status(localPath, error);
    // Both an error and a path that names nothing give -1; a directory or other non-regular file
    // gives 0.
    if (error || !std::filesystem::exists(status))
        return -1;
    if (!std::filesystem::is_regular_file(status))
        return 0;
    const std::uintmax_t bytes = std::filesystem::file_size(localPath, error);
    if (error)
        return -1;
    return seedSizeKb(static_cast<std::uint64_t>(bytes));
}

std::int32_t SeedCatalogue::seedSizeKb(std::uint64_t bytes)
{
    // The whole size counts: cutting it to 32 bits would let a 4 GiB file pass as 1 KB.
    const std::uint64_t kb = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(kb < largest ? kb : largest);
}

std::int64_t SeedCatalogue::parseDownloadCount(const GbkText& downloadCount)
{
    std::size_t at = 0;
    char c = 0;
    do {
        // Leading blanks are skipped. A c of 0 means the text ended or held a character with no
        // single-byte form, and yields 0.
        c = at < downloadCount.size() ? countCharacter(downloadCount, at) : 0;
    } while (c != 0 && isBlank(c));

    bool negative = false;
    // At most one sign is taken; a second one stops the digits and the result is 0.
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = at < downloadCount.size() ? countCharacter(downloadCount, at) : 0;
    }
    // Like a 32-bit integer conversion, a count too large for 32 bits stops at the limit.
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    std::int64_t magnitude = 0;
    while (c >= '0' && c <= '9') {
        // Capping at limit + 1 keeps the product from overflowing. Example: "99999999999" gives
        // 2147483647, and "-99999999999" gives -2147483648.
        magnitude = std::min(magnitude * 10 + (c - '0'), limit + 1);
        c = at < downloadCount.size() ? countCharacter(downloadCount, at) : 0;
    }
    if (negative)
        return -magnitude;
    return std::min(magnitude, limit);
}

} // namespace farrowlind
