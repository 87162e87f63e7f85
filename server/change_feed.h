#pragma once

#include "core/db_gateway.h"

#include "catalogue.pb.h"

#include <cstdint>
#include <optional>
#include <string>

namespace farrowlind::service {

// Where the catalogue stands in its change feed (deploy/service/change_feed.sql).
struct FeedPosition {
    bool present = false;        // false on a catalogue without the feed
    std::uint64_t sequence = 0;
    std::string epoch;
};

// A client this far behind gets the full listing: applying more costs more than listing.
inline constexpr std::uint64_t mostChangesPerReply = 100000;

// The statements run while it lives see one state of the catalogue.
class FeedSnapshot {
public:
    explicit FeedSnapshot(DbGateway& db);
    ~FeedSnapshot();
    FeedSnapshot(const FeedSnapshot&) = delete;
    FeedSnapshot& operator=(const FeedSnapshot&) = delete;
    bool isOpen() const { return open_; }

private:
    DbGateway& db_;
    bool open_ = false;
};

// Reads the feed's head; nothing when the database fails. Run it in the same snapshot as what
// it describes.
std::optional<FeedPosition> readFeedPosition(DbGateway& db);

// The listing's validator, from the feed's position.
std::string feedTag(const FeedPosition& position);
// Whether an If-None-Match header names the tag (weak or strong, alone or in a list, or "*").
bool tagMatches(std::string_view ifNoneMatch, std::string_view tag);

enum class ChangesRead { Read, Gone, Failed };
// The changes since `since` of feed `epoch`, as the rows stand now. Gone when the log no longer
// holds them all, or they belong to another feed, or they are too many: the client lists
// afresh. Runs its statements in one snapshot.
ChangesRead readChanges(DbGateway& db, std::uint64_t since, const std::string& epoch, wire::SeedChanges& out);

// Drops the log's changes older than keepHours, oldest first so that what stays has no gap.
bool trimChanges(DbGateway& db, unsigned keepHours);

} // namespace farrowlind::service
