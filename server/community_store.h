#pragma once

#include "core/community.h"
#include "core/db_gateway.h"
#include "core/gbk_text.h"
#include "core/seed_file_store.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace farrowlind::service {

// Thanks, reports, user pages, moderators and their log, in the service's tables
// (deploy/service/community.sql), through a worker's database gateway. Every operation answers
// Failed when the database did, so that the caller can tell "no" from "cannot tell now".
class CommunityStore {
public:
    // NameTaken: the folder a seed's file would move to holds a file of its name.
    enum class Outcome { Done, Unchanged, NotFound, AlreadyOpen, NameTaken, Failed };
    // Moves a seed's file out of the given folder into the other one, under the same name.
    using FileMover = std::function<MoveOutcome(const GbkText& name, SeedFolder from)>;

    explicit CommunityStore(DbGateway& db)
        : db_(db)
    {
    }

    // nullopt when the database failed.
    std::optional<bool> isModerator(const GbkText& user);
    std::optional<bool> isLocked(const GbkText& user);

    std::optional<SeedThanksState> thanks(std::uint64_t seedId, const GbkText& user);
    // Done for a new thanks, Unchanged for a second one, NotFound for no listed seed.
    Outcome thank(std::uint64_t seedId, const GbkText& user);
    Outcome report(std::uint64_t seedId, const GbkText& reporter, const std::string& reason, const GbkText& note);
    std::optional<bool> hasOpenReport(std::uint64_t seedId, const GbkText& reporter);

    // The page after the seed `afterId` (0: the first page).
    Outcome userPage(const GbkText& name, std::uint64_t afterId, std::size_t limit, UserPage& page);

    // A moderator's actions: each recorded in the log in the same transaction. Hiding and
    // restoring move the seed's file with its row; `moved` is the name whose file moved.
    Outcome hideSeed(std::uint64_t seedId, const GbkText& moderator, const GbkText& reason,
                     const FileMover& moveFile, GbkText& moved);
    Outcome restoreSeed(std::uint64_t seedId, const GbkText& moderator, const GbkText& reason,
                        const FileMover& moveFile, GbkText& moved);
    Outcome lockAccount(const GbkText& account, const GbkText& moderator, const GbkText& reason);
    Outcome unlockAccount(const GbkText& account, const GbkText& moderator, const GbkText& reason);
    Outcome closeReport(std::uint64_t reportId, const GbkText& moderator, const GbkText& note);
    // The operator's command; the log names the operator as "(operator)".
    Outcome grantModerator(const GbkText& account);
    Outcome revokeModerator(const GbkText& account);

    struct Report {
        std::uint64_t id = 0;
        GbkText reporter;
        std::string reason;
        GbkText note;
        GbkText created;
        bool open = true;
        GbkText closedBy;
        GbkText closingNote;
    };
    struct ReportedSeed {
        std::uint64_t seedId = 0;
        GbkText title;
        GbkText uploader;
        bool hidden = false;
        unsigned openReports = 0;
        std::vector<Report> reports;
    };
    // Seeds with an open report first (most open reports first), then the rest, newest first.
    bool reports(std::vector<ReportedSeed>& seeds);

    struct LogEntry {
        std::uint64_t id = 0;
        GbkText moderator;
        std::string action;
        GbkText seedId;
        GbkText account;
        GbkText reportId;
        GbkText reason;
        GbkText at;
    };
    bool log(std::size_t limit, std::vector<LogEntry>& entries);
    bool lockedAccounts(std::vector<GbkText>& accounts);

    static constexpr const char* operatorName = "(operator)";

private:
    Outcome onAccount(const GbkText& account, const std::function<Outcome()>& steps);
    bool note(const GbkText& moderator, const char* action, std::uint64_t seedId, const GbkText& account,
              std::uint64_t reportId, const GbkText& reason);
    Outcome inTransaction(const std::function<Outcome()>& steps);
    // The file of the row whose ID is locked by this transaction's `lockRow` statement.
    Outcome moveWithRow(const std::string& lockRow, SeedFolder from, const std::function<Outcome()>& rowSteps,
                        const FileMover& moveFile, GbkText& moved);

    DbGateway& db_;
};

} // namespace farrowlind::service
