#include "server/change_feed.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <array>
#include <charconv>
#include <string_view>

namespace farrowlind::service {
namespace {

constexpr const char* headStatement = "SELECT `sequence`, `epoch` FROM dunmerecat.seed_feed WHERE `one` = 1";
constexpr const char* oldestStatement = "SELECT MIN(`sequence`) AS `oldest` FROM dunmerecat.seed_change";
// Each changed ID once, with its row as it stands now (no row: it is gone).
constexpr const char* changesStatementHead =
    "SELECT c.`changed_id`, s.* FROM (SELECT DISTINCT `ID` AS `changed_id` FROM dunmerecat.seed_change"
    " WHERE `sequence` > ";
constexpr const char* changesStatementTail =
    ") c LEFT JOIN dunmerecat.sql_new s ON s.`ID` = c.`changed_id` ORDER BY c.`changed_id`";
constexpr std::array<std::string_view, 6> listedColumnNames = {"ID", "username", "title", "dx", "time", "donlowd"};

std::optional<std::uint64_t> numberOf(const GbkText& text)
{
    std::uint64_t value = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (problem != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool tagSafe(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

} // namespace

FeedSnapshot::FeedSnapshot(DbGateway& db)
    : db_(db)
{
    constexpr const char* start = "START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY";
    // A pooled connection that the database dropped (a restart, a lost node) reports it only
    // here, as lost or as a broken TLS link; beginning a read changes nothing, so it is begun
    // once more, which the gateway sends on a fresh connection.
    open_ = db.execute(start);
    const unsigned error = db.errorNumber();
    if (!open_ && (error == CR_SERVER_LOST || error == CR_SSL_CONNECTION_ERROR))
        open_ = db.execute(start);
}

FeedSnapshot::~FeedSnapshot()
{
    if (open_)
        db_.execute("COMMIT");
}

std::optional<FeedPosition> readFeedPosition(DbGateway& db)
{
    FeedPosition position;
    if (!db.execute(headStatement))
        {
        // A catalogue without the feed, or an account not yet granted it: full listings only.
        const unsigned error = db.errorNumber();
        const bool noFeed = error == ER_NO_SUCH_TABLE || error == ER_TABLEACCESS_DENIED_ERROR;
        return noFeed ? std::optional(position) : std::nullopt;
    }
    ResultCursor cursor = db.storeResult();
    GbkText sequence;
    if (cursor.rowCount() == 0 || !cursor.readField("sequence", sequence) || !cursor.readField("epoch", position.epoch))
        return position;   // the feed's row is missing: no feed until it is back
    const auto number = numberOf(sequence);
    if (!number)
        return std::nullopt;
    position.present = true;
    position.sequence = *number;
    return position;
}

std::string feedTag(const FeedPosition& position)
{
    std::string tag = "\"feed-";
    for (const char c : position.epoch)
        tag += tagSafe(c) ? c : '_';
    return tag + "-" + std::to_string(position.sequence) + "\"";
}

bool tagMatches(std::string_view ifNoneMatch, std::string_view tag)
{
    while (!ifNoneMatch.empty()) {
        const std::size_t comma = ifNoneMatch.find(',');
        std::string_view item = ifNoneMatch.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (item.starts_with("W/"))
            item.remove_prefix(2);
        if (item == tag || item == "*")
            return true;
        if (comma == std::string_view::npos)
            break;
        ifNoneMatch.remove_prefix(comma + 1);
    }
    return false;
}

ChangesRead readChanges(DbGateway& db, std::uint64_t since, const std::string& epoch, wire::SeedChanges& out)
{
    FeedSnapshot snapshot(db);
    if (!snapshot.isOpen())
        return ChangesRead::Failed;
    const auto position = readFeedPosition(db);
    if (!position)
        return ChangesRead::Failed;
    if (!position->present || position->epoch != epoch || since > position->sequence
        || position->sequence - since > mostChangesPerReply)
        return ChangesRead::Gone;
    out.set_sequence(position->sequence);
    out.set_feed(position->epoch);
    if (since == position->sequence)
        return ChangesRead::Read;

    // Numbers have no gaps, and trimming takes the oldest first: the log holds every change
    // after `since` exactly when its oldest is at most since + 1.
    if (!db.execute(oldestStatement))
        return ChangesRead::Failed;
    ResultCursor cursor = db.storeResult();
    GbkText oldestText;
    cursor.readField("oldest", oldestText);
    cursor.freeResult();
    const auto oldest = numberOf(oldestText);
    if (!oldest || *oldest > since + 1)
        return ChangesRead::Gone;

    StreamedResult result = db.executeStreamed(changesStatementHead + std::to_string(since) + changesStatementTail);
    if (!result.isPresent())
        return ChangesRead::Failed;
    const int changedId = result.columnIndex("changed_id");
    std::array<int, 6> columns;
    for (std::size_t c = 0; c < columns.size(); ++c)
        columns[c] = result.columnIndex(listedColumnNames[c]);
    while (result.nextRow()) {
        // The joined row's ID is NULL, so empty, when the row is gone.
        if (result.field(columns[0]).empty()) {
            out.add_removed_ids(std::string(result.field(changedId)));
            continue;
        }
        wire::SeedRow* row = out.add_rows();
        row->set_id(std::string(result.field(columns[0])));
        row->set_username(std::string(result.field(columns[1])));
        row->set_title(std::string(result.field(columns[2])));
        row->set_dx(std::string(result.field(columns[3])));
        row->set_time(std::string(result.field(columns[4])));
        row->set_donlowd(std::string(result.field(columns[5])));
    }
    return result.failed() ? ChangesRead::Failed : ChangesRead::Read;
}

bool trimChanges(DbGateway& db, unsigned keepHours)
{
    if (!db.execute("SELECT MAX(`sequence`) AS `last` FROM dunmerecat.seed_change WHERE `changed` < NOW() - INTERVAL "
                    + std::to_string(keepHours) + " HOUR"))
        return false;
    ResultCursor cursor = db.storeResult();
    GbkText last;
    cursor.readField("last", last);
    cursor.freeResult();
    const auto number = numberOf(last);
    if (!number)
        return true;   // nothing that old
    return db.execute("DELETE FROM dunmerecat.seed_change WHERE `sequence` <= " + std::to_string(*number));
}

} // namespace farrowlind::service
