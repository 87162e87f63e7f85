/*
 * Runs the community operations as SQL statements over the worker's DbGateway and reads each
 * answer through a ResultCursor, turning an execute failure or a missing result set into nullopt,
 * false or Failed rather than a "no". Text values are always escaped and quoted, and ids are
 * written as bare decimal numbers. Moderator writes run inside inTransaction, which rolls back on
 * any outcome other than Done, and note adds the log row inside that same transaction. Hiding and
 * restoring go through moveWithRow, which locks the row, changes it, and only then moves the seed
 * file through the caller's FileMover, moving it back if the transaction does not commit. Account
 * actions go through onAccount, which first checks inside the transaction that the account exists.
 */
#include "server/community_store.h"

#include "core/seed_catalogue.h"

#include <mysqld_error.h>

#include <string>

namespace farrowlind::service {
namespace {

// Every GbkText value reaches a statement through this, escaped and wrapped in single quotes as
// one SQL literal.
std::string quoted(const GbkText& text)
{
    return "'" + escapeSqlText(text) + "'";
}

// Ids go into statements unquoted, as decimal digits.
std::string number(std::uint64_t value)
{
    return std::to_string(value);
}

// Empty text, or text that stoull rejects or cannot fit, reads as 0; for example "12" gives 12,
// and "" or "x" gives 0.
std::uint64_t numberOf(const GbkText& text)
{
    try {
        return text.empty() ? 0 : std::stoull(text);
    } catch (...) {
        return 0;
    }
}

// The same string serves as both the INSERT column list and the SELECT list when a row moves
// between `sql_new` and `seed_hidden`, so the columns always line up by position and both tables
// must have all of them.
constexpr const char* seedColumns = "`ID`, `username`, `file_lj`, `time`, `title`, `dx`, `donlowd`, `text`";

} // namespace

// A missing result set counts as a database failure, not as "not a moderator".
std::optional<bool> CommunityStore::isModerator(const GbkText& user)
{
    if (!db_.execute("SELECT 1 AS `yes` FROM `service_moderator` WHERE `username` = " + quoted(user)))
        return std::nullopt;
    ResultCursor cursor = db_.storeResult();
    if (!cursor.isPresent())
        return std::nullopt;
    return cursor.rowCount() > 0;
}

// The same test as isModerator, run against the lock table.
std::optional<bool> CommunityStore::isLocked(const GbkText& user)
{
    if (!db_.execute("SELECT 1 AS `yes` FROM `service_account_lock` WHERE `username` = " + quoted(user)))
        return std::nullopt;
    ResultCursor cursor = db_.storeResult();
    if (!cursor.isPresent())
        return std::nullopt;
    return cursor.rowCount() > 0;
}

std::optional<SeedThanksState> CommunityStore::thanks(std::uint64_t seedId, const GbkText& user)
{
    // One aggregate query gives both the total and whether this user gave one, because SUM over
    // the comparison counts the user's rows. COALESCE turns the NULL sum of a seed with no thanks
    // into 0. For example, three rows with one of them by the user gives count 3 and mine 1.
    if (!db_.execute("SELECT COUNT(*) AS `count`, COALESCE(SUM(`username` = " + quoted(user)
                     + "), 0) AS `mine` FROM `service_thanks` WHERE `seed_id` = " + number(seedId)))
        return std::nullopt;
    ResultCursor cursor = db_.storeResult();
    GbkText count;
    GbkText mine;
    // An aggregate always yields one row, so a field that cannot be read means the query failed.
    if (!cursor.readField("count", count) || !cursor.readField("mine", mine))
        return std::nullopt;
    SeedThanksState state;
    state.known = true;
    state.count = numberOf(count);
    // An empty user is never shown as having thanked, whatever `mine` holds.
    state.thanked = !user.empty() && numberOf(mine) > 0;
    return state;
}

CommunityStore::Outcome CommunityStore::thank(std::uint64_t seedId, const GbkText& user)
{
    // Only a listed seed: a hidden one takes no thanks.
    if (!db_.execute("INSERT IGNORE INTO `dunmerecat`.`service_thanks` (`seed_id`, `username`) SELECT `ID`, "
                     + quoted(user) + " FROM `sql_new` WHERE `ID` = " + number(seedId)))
        return Outcome::Failed;
    // Zero affected rows means either that no listed seed matched the SELECT or that the insert
    // was ignored; the second query tells which.
    if (db_.affectedRows() > 0)
        return Outcome::Done;
    if (!db_.execute("SELECT 1 AS `yes` FROM `sql_new` WHERE `ID` = " + number(seedId)))
        return Outcome::Failed;
    ResultCursor cursor = db_.storeResult();
    if (!cursor.isPresent())
        return Outcome::Failed;
    // If the seed is listed, the thanks was already there, so the answer is Unchanged.
    return cursor.rowCount() > 0 ? Outcome::Unchanged : Outcome::NotFound;
}

CommunityStore::Outcome CommunityStore::report(std::uint64_t seedId, const GbkText& reporter,
                                               const std::string& reason, const GbkText& note)
{
    // The reason goes into the statement between quotes without escaping, so an unknown reason
    // answers Failed before the database is touched.
    if (!isReportReason(reason))
        return Outcome::Failed;
    if (!db_.execute("INSERT INTO `dunmerecat`.`service_report` (`seed_id`, `reporter`, `reason`, `note`) SELECT `ID`, "
                     + quoted(reporter) + ", '" + reason + "', " + quoted(note) + " FROM `sql_new` WHERE `ID` = "
                     + number(seedId)))
        return db_.errorNumber() == ER_DUP_ENTRY ? Outcome::AlreadyOpen : Outcome::Failed;
    // The INSERT … SELECT adds nothing when no listed seed has the ID.
    return db_.affectedRows() > 0 ? Outcome::Done : Outcome::NotFound;
}

std::optional<bool> CommunityStore::hasOpenReport(std::uint64_t seedId, const GbkText& reporter)
{
    // The reporter is matched against `open_reporter`, not `reporter`.
    if (!db_.execute("SELECT 1 AS `yes` FROM `service_report` WHERE `seed_id` = " + number(seedId)
                     + " AND `open_reporter` = " + quoted(reporter)))
        return std::nullopt;
    ResultCursor cursor = db_.storeResult();
    if (!cursor.isPresent())
        return std::nullopt;
    return cursor.rowCount() > 0;
}

// Four queries run in order: the account, the totals of all its listed seeds, its thanks, and then
// one page of seeds. A failure after the first query returns Failed with the page partly filled
// and `found` already set.
CommunityStore::Outcome CommunityStore::userPage(const GbkText& name, std::uint64_t afterId, std::size_t limit,
                                                 UserPage& page)
{
    // Only what the account published: its name, points and when it was made; never a contact
    // number or a password.
    if (!db_.execute("SELECT `username`, `jf`, `time` FROM `sql_admin` WHERE `username` = " + quoted(name)))
        return Outcome::Failed;
    {
        ResultCursor cursor = db_.storeResult();
        if (!cursor.isPresent())
            return Outcome::Failed;
        // An unknown account leaves the page untouched, including `found`.
        if (cursor.rowCount() == 0)
            return Outcome::NotFound;
        cursor.readField("username", page.userName);
        cursor.readField("jf", page.points);
        cursor.readField("time", page.created);
    }
    page.found = true;
    // The totals read every seed's count as the program reads it.
    if (!db_.execute("SELECT `donlowd` FROM `sql_new` WHERE `username` = " + quoted(name)))
        return Outcome::Failed;
    {
        ResultCursor cursor = db_.storeResult();
        if (!cursor.isPresent())
            return Outcome::Failed;
        // The seed count covers every listed seed of the account, not only the page returned.
        page.seedCount = cursor.rowCount();
        for (std::uint64_t i = 0; i < page.seedCount; ++i) {
            GbkText count;
            cursor.readField("donlowd", count);
            // Counts that parse to zero or less add nothing; for example, parsed values 5, 0 and 7
            // give a total of 12.
            const std::int64_t value = SeedCatalogue::parseDownloadCount(count);
            if (value > 0)
                page.totalDownloads += static_cast<std::uint64_t>(value);
            cursor.nextRow();
        }
    }
    // Joining with `sql_new` counts only thanks on seeds that are still listed.
    if (!db_.execute("SELECT COUNT(*) AS `count` FROM `service_thanks` t JOIN `sql_new` s ON s.`ID` = t.`seed_id` "
                     "WHERE s.`username` = " + quoted(name)))
        return Outcome::Failed;
    {
        ResultCursor cursor = db_.storeResult();
        GbkText count;
        if (!cursor.readField("count", count))
            return Outcome::Failed;
        page.thanksReceived = numberOf(count);
    }
    // One more than a page tells whether another follows.
    if (!db_.execute("SELECT `ID`, `username`, `title`, `dx`, `time`, `donlowd` FROM `sql_new` WHERE `username` = "
                     + quoted(name) + (afterId ? " AND `ID` < " + number(afterId) : std::string())
                     + " ORDER BY `ID` DESC LIMIT " + number(limit + 1)))
        return Outcome::Failed;
    ResultCursor cursor = db_.storeResult();
    if (!cursor.isPresent())
        return Outcome::Failed;
    const std::uint64_t rows = cursor.rowCount();
    GbkText lastId;
    // With limit 20, up to 21 rows come back and at most 20 are kept; the extra row only signals
    // that more follow.
    for (std::uint64_t i = 0; i < rows && i < limit; ++i) {
        GbkText f[seedColumnCount];
        // The field names are read in the order in which the page entry takes its six values.
        const char* names[] = {"ID", "username", "title", "dx", "time", "donlowd"};
        for (std::size_t c = 0; c < seedColumnCount; ++c)
            cursor.readField(names[c], f[c]);
        page.seeds.append({f[0], f[1], f[2], f[3], f[4], f[5]});
        lastId = f[0];
        cursor.nextRow();
    }
    // When the extra row came back, `next` is the ID of the last kept seed, which the caller
    // passes back as afterId. Otherwise it stays unset and this is the last page.
    if (rows > limit)
        page.next = lastId;
    return Outcome::Done;
}

// Any outcome other than Done, Unchanged and NotFound included, rolls back and is returned as it
// is. A failed COMMIT answers Failed, and the result of ROLLBACK is not checked.
CommunityStore::Outcome CommunityStore::inTransaction(const std::function<Outcome()>& steps)
{
    if (!db_.execute("START TRANSACTION"))
        return Outcome::Failed;
    const Outcome outcome = steps();
    if (outcome != Outcome::Done) {
        db_.execute("ROLLBACK");
        return outcome;
    }
    return db_.execute("COMMIT") ? Outcome::Done : Outcome::Failed;
}

// A zero seed id, zero report id or empty account is written as NULL. The reason is always quoted,
// so an empty reason is stored as an empty string.
bool CommunityStore::note(const GbkText& moderator, const char* action, std::uint64_t seedId, const GbkText& account,
                          std::uint64_t reportId, const GbkText& reason)
{
    return db_.execute("INSERT INTO `dunmerecat`.`service_moderation_log` (`moderator`, `action`, `seed_id`, `account`, "
                       "`report_id`, `reason`) VALUES (" + quoted(moderator) + ", '" + action + "', "
                       + (seedId ? number(seedId) : "NULL") + ", " + (account.empty() ? "NULL" : quoted(account))
                       + ", " + (reportId ? number(reportId) : "NULL") + ", " + quoted(reason) + ")");
}

// The row is locked and changed first, the file moved last before the commit: a row that
// cannot change moves no file, and a file moved for a row that then could not commit is moved
// back. A file that is not there (an operator removed it) does not keep a seed from moving.
CommunityStore::Outcome CommunityStore::moveWithRow(const std::string& lockRow, SeedFolder from,
                                                    const std::function<Outcome()>& rowSteps,
                                                    const FileMover& moveFile, GbkText& moved)
{
    // Cleared first, so that an early failure reports that no file moved.
    moved.clear();
    bool fileMoved = false;
    const Outcome outcome = inTransaction([&] {
        if (!db_.execute(lockRow))
            return Outcome::Failed;
        ResultCursor cursor = db_.storeResult();
        if (!cursor.isPresent())
            return Outcome::Failed;
        // No row under the lock means the seed is not in the source table, for example because it
        // was already hidden or restored.
        if (cursor.rowCount() == 0)
            return Outcome::NotFound;
        GbkText name;
        cursor.readField("file_lj", name);
        const Outcome rows = rowSteps();
        // When the row steps succeed but the stored name fails isSeedName, the row change still
        // commits and no file moves.
        if (rows != Outcome::Done || !SeedFileStore::isSeedName(name))
            return rows;
        switch (moveFile(name, from)) {
        case MoveOutcome::Done:
            fileMoved = true;
            moved = name;
            return Outcome::Done;
        case MoveOutcome::Missing:
            return Outcome::Done;
        // The destination already holds a file of that name, so the whole transaction is undone
        // and the row stays where it was.
        case MoveOutcome::NameTaken:
            return Outcome::NameTaken;
        case MoveOutcome::Failed:
            break;
        }
        return Outcome::Failed;
    });
    // A file moved inside a transaction that then rolled back or failed to commit is moved back to
    // where it came from. The result of that move back is not checked.
    if (outcome != Outcome::Done && fileMoved) {
        moveFile(moved, from == SeedFolder::Seeds ? SeedFolder::Hidden : SeedFolder::Seeds);
        moved.clear();
    }
    return outcome;
}

// The row moves whole to seed_hidden and leaves sql_new, so that every client, direct ones
// too, stops listing it; the change feed tells the kept listings. Its file leaves the seed folder.
CommunityStore::Outcome CommunityStore::hideSeed(std::uint64_t seedId, const GbkText& moderator, const GbkText& reason,
                                                 const FileMover& moveFile, GbkText& moved)
{
    // FOR UPDATE holds the row until the transaction ends, so a second hide or restore of the same
    // ID waits, then finds no row and answers NotFound.
    const std::string lockRow = "SELECT `file_lj` FROM `dunmerecat`.`sql_new` WHERE `ID` = " + number(seedId)
                                + " FOR UPDATE";
    return moveWithRow(lockRow, SeedFolder::Seeds, [&] {
        if (!db_.execute(std::string("INSERT INTO `dunmerecat`.`seed_hidden` (") + seedColumns + ") SELECT "
                         + seedColumns + " FROM `sql_new` WHERE `ID` = " + number(seedId)))
            return Outcome::Failed;
        // The row can only be missing here if it vanished between the lock and the copy.
        if (db_.affectedRows() == 0)
            return Outcome::NotFound;
        if (!db_.execute("DELETE FROM `dunmerecat`.`sql_new` WHERE `ID` = " + number(seedId)))
            return Outcome::Failed;
        // The log row is part of the transaction, so a failed log entry undoes the hide.
        return note(moderator, "hide", seedId, {}, 0, reason) ? Outcome::Done : Outcome::Failed;
    }, moveFile, moved);
}

// The same row comes back under the same ID: the rules let it in while it is marked as on its
// way back, which only this transaction sees. Its file comes back to the seed folder.
CommunityStore::Outcome CommunityStore::restoreSeed(std::uint64_t seedId, const GbkText& moderator,
                                                    const GbkText& reason, const FileMover& moveFile, GbkText& moved)
{
    const std::string lockRow = "SELECT `file_lj` FROM `dunmerecat`.`seed_hidden` WHERE `ID` = " + number(seedId)
                                + " FOR UPDATE";
    return moveWithRow(lockRow, SeedFolder::Hidden, [&] {
        // The flag is set before the copy back into `sql_new`. Only the listed columns are copied,
        // so `restoring` does not travel with the row, and the `seed_hidden` row is then deleted.
        if (!db_.execute("UPDATE `dunmerecat`.`seed_hidden` SET `restoring` = 1 WHERE `ID` = " + number(seedId)))
            return Outcome::Failed;
        if (db_.affectedRows() == 0)
            return Outcome::NotFound;
        if (!db_.execute(std::string("INSERT INTO `dunmerecat`.`sql_new` (") + seedColumns + ") SELECT " + seedColumns
                         + " FROM `seed_hidden` WHERE `ID` = " + number(seedId))
            || !db_.execute("DELETE FROM `dunmerecat`.`seed_hidden` WHERE `ID` = " + number(seedId)))
            return Outcome::Failed;
        return note(moderator, "restore", seedId, {}, 0, reason) ? Outcome::Done : Outcome::Failed;
    }, moveFile, moved);
}

// The steps in one transaction, once the account is known to exist.
CommunityStore::Outcome CommunityStore::onAccount(const GbkText& account, const std::function<Outcome()>& steps)
{
    // The existence check runs inside the transaction that the steps share, so an unknown account
    // answers NotFound after a rollback of nothing.
    return inTransaction([&] {
        if (!db_.execute("SELECT 1 AS `yes` FROM `sql_admin` WHERE `username` = " + quoted(account)))
            return Outcome::Failed;
        bool exists = false;
        {
            ResultCursor cursor = db_.storeResult();
            if (!cursor.isPresent())
                return Outcome::Failed;
            exists = cursor.rowCount() > 0;
        }
        return exists ? steps() : Outcome::NotFound;
    });
}

// Its sessions end in the same transaction: the next request of any of them is refused.
CommunityStore::Outcome CommunityStore::lockAccount(const GbkText& account, const GbkText& moderator,
                                                    const GbkText& reason)
{
    return onAccount(account, [&] {
        // INSERT IGNORE does not fail when a lock is already present, so locking again still
        // clears the sessions and writes another log row.
        if (!db_.execute("INSERT IGNORE INTO `dunmerecat`.`service_account_lock` (`username`) VALUES (" + quoted(account)
                         + ")")
            || !db_.execute("DELETE FROM `dunmerecat`.`service_session` WHERE `username` = " + quoted(account)))
            return Outcome::Failed;
        return note(moderator, "lock", 0, account, 0, reason) ? Outcome::Done : Outcome::Failed;
    });
}

CommunityStore::Outcome CommunityStore::unlockAccount(const GbkText& account, const GbkText& moderator,
                                                      const GbkText& reason)
{
    return onAccount(account, [&] {
        // There is no affected-row check, so unlocking an account that has no lock still answers
        // Done and is logged.
        if (!db_.execute("DELETE FROM `dunmerecat`.`service_account_lock` WHERE `username` = " + quoted(account)))
            return Outcome::Failed;
        return note(moderator, "unlock", 0, account, 0, reason) ? Outcome::Done : Outcome::Failed;
    });
}

CommunityStore::Outcome CommunityStore::closeReport(std::uint64_t reportId, const GbkText& moderator,
                                                    const GbkText& closingNote)
{
    return inTransaction([&] {
        // Only an open report is locked and selected, so closing a report that is already closed,
        // or an unknown id, answers NotFound.
        if (!db_.execute("SELECT `seed_id` FROM `service_report` WHERE `id` = " + number(reportId)
                         + " AND `closed` IS NULL FOR UPDATE"))
            return Outcome::Failed;
        GbkText seed;
        {
            ResultCursor cursor = db_.storeResult();
            if (!cursor.isPresent())
                return Outcome::Failed;
            if (cursor.rowCount() == 0)
                return Outcome::NotFound;
            cursor.readField("seed_id", seed);
        }
        if (!db_.execute("UPDATE `dunmerecat`.`service_report` SET `closed` = CURRENT_TIMESTAMP, `closed_by` = "
                         + quoted(moderator) + ", `closing_note` = " + quoted(closingNote) + " WHERE `id` = "
                         + number(reportId)))
            return Outcome::Failed;
        // The log row carries the seed id read from the report, alongside the report id.
        return note(moderator, "close_report", numberOf(seed), {}, reportId, closingNote) ? Outcome::Done
                                                                                          : Outcome::Failed;
    });
}

CommunityStore::Outcome CommunityStore::grantModerator(const GbkText& account)
{
    return onAccount(account, [&] {
        if (!db_.execute("INSERT IGNORE INTO `dunmerecat`.`service_moderator` (`username`) VALUES (" + quoted(account)
                         + ")"))
            return Outcome::Failed;
        // The account must exist, and the log names operatorName as the moderator.
        return note(operatorName, "grant_moderator", 0, account, 0, {}) ? Outcome::Done : Outcome::Failed;
    });
}

CommunityStore::Outcome CommunityStore::revokeModerator(const GbkText& account)
{
    // There is no account check here: zero deleted rows, meaning the account was not a moderator,
    // answers NotFound.
    return inTransaction([&] {
        if (!db_.execute("DELETE FROM `dunmerecat`.`service_moderator` WHERE `username` = " + quoted(account)))
            return Outcome::Failed;
        if (db_.affectedRows() == 0)
            return Outcome::NotFound;
        return note(operatorName, "revoke_moderator", 0, account, 0, {}) ? Outcome::Done : Outcome::Failed;
    });
}

// Appends to `seeds` without clearing it. The subquery `g` gives each seed's open count and its
// latest report id. The limit of 2000 applies to report rows, so the last seed listed may carry
// only some of its reports.
bool CommunityStore::reports(std::vector<ReportedSeed>& seeds)
{
    // The seed's title from its row, listed or hidden.
    if (!db_.execute(
            "SELECT r.`id`, r.`seed_id`, r.`reporter`, r.`reason`, r.`note`, r.`created`, r.`closed` IS NULL AS `open`, "
            "r.`closed_by`, r.`closing_note`, COALESCE(s.`title`, h.`title`) AS `title`, "
            "COALESCE(s.`username`, h.`username`) AS `uploader`, h.`ID` IS NOT NULL AS `hidden`, g.`open_count` "
            "FROM `service_report` r "
            "JOIN (SELECT `seed_id`, SUM(`closed` IS NULL) AS `open_count`, MAX(`id`) AS `latest` "
            "      FROM `service_report` GROUP BY `seed_id`) g ON g.`seed_id` = r.`seed_id` "
            "LEFT JOIN `sql_new` s ON s.`ID` = r.`seed_id` LEFT JOIN `seed_hidden` h ON h.`ID` = r.`seed_id` "
            "ORDER BY g.`open_count` > 0 DESC, g.`open_count` DESC, g.`latest` DESC, r.`seed_id`, "
            "r.`closed` IS NULL DESC, r.`id` DESC LIMIT 2000"))
        return false;
    ResultCursor cursor = db_.storeResult();
    if (!cursor.isPresent())
        return false;
    const std::uint64_t rows = cursor.rowCount();
    for (std::uint64_t i = 0; i < rows; ++i, cursor.nextRow()) {
        GbkText id, seed, open, hidden, openCount;
        Report report;
        cursor.readField("id", id);
        cursor.readField("seed_id", seed);
        cursor.readField("reporter", report.reporter);
        cursor.readField("reason", report.reason);
        cursor.readField("note", report.note);
        cursor.readField("created", report.created);
        cursor.readField("open", open);
        cursor.readField("closed_by", report.closedBy);
        cursor.readField("closing_note", report.closingNote);
        report.id = numberOf(id);
        report.open = open == "1";
        // A new group starts whenever the seed id changes. This works because `g.latest` is a
        // report id, unique to each seed, so one seed's rows are always adjacent. The seed's own
        // fields are read only from its first row.
        if (seeds.empty() || seeds.back().seedId != numberOf(seed)) {
            ReportedSeed reported;
            reported.seedId = numberOf(seed);
            // The title and uploader come from the listed row if there is one, and otherwise from
            // the hidden row.
            cursor.readField("title", reported.title);
            cursor.readField("uploader", reported.uploader);
            cursor.readField("hidden", hidden);
            cursor.readField("open_count", openCount);
            reported.hidden = hidden == "1";
            reported.openReports = static_cast<unsigned>(numberOf(openCount));
            seeds.push_back(std::move(reported));
        }
        seeds.back().reports.push_back(std::move(report));
    }
    return true;
}

bool CommunityStore::log(std::size_t limit, std::vector<LogEntry>& entries)
{
    // Newest first, at most `limit` rows, appended to `entries`.
    if (!db_.execute("SELECT `id`, `moderator`, `action`, `seed_id`, `account`, `report_id`, `reason`, `at` "
                     "FROM `service_moderation_log` ORDER BY `id` DESC LIMIT " + number(limit)))
        return false;
    ResultCursor cursor = db_.storeResult();
    if (!cursor.isPresent())
        return false;
    const std::uint64_t rows = cursor.rowCount();
    for (std::uint64_t i = 0; i < rows; ++i, cursor.nextRow()) {
        LogEntry entry;
        GbkText id;
        cursor.readField("id", id);
        entry.id = numberOf(id);
        cursor.readField("moderator", entry.moderator);
        cursor.readField("action", entry.action);
        cursor.readField("seed_id", entry.seedId);
        cursor.readField("account", entry.account);
        cursor.readField("report_id", entry.reportId);
        cursor.readField("reason", entry.reason);
        cursor.readField("at", entry.at);
        entries.push_back(std::move(entry));
    }
    return true;
}

bool CommunityStore::lockedAccounts(std::vector<GbkText>& accounts)
{
    // Newest lock first, at most 1000 names, appended to `accounts`.
    if (!db_.execute("SELECT `username` FROM `service_account_lock` ORDER BY `locked` DESC LIMIT 1000"))
        return false;
    ResultCursor cursor = db_.storeResult();
    if (!cursor.isPresent())
        return false;
    const std::uint64_t rows = cursor.rowCount();
    for (std::uint64_t i = 0; i < rows; ++i, cursor.nextRow()) {
        GbkText name;
        cursor.readField("username", name);
        accounts.push_back(std::move(name));
    }
    return true;
}

} // namespace farrowlind::service
