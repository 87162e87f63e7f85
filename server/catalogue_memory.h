#pragma once

#include "core/connection_settings.h"
#include "core/seed_filter.h"
#include "core/seed_rows.h"
#include "server/change_feed.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace farrowlind::service {

// The orders a page of the catalogue comes in: each is descending, ties broken by the newer ID.
enum class SeedOrder { Newest, Downloads, Size };

// Where a page ends, in its order: the next page begins after this row.
struct SeedCursor {
    std::uint64_t key = 0;
    std::uint64_t id = 0;
};

struct SeedPageQuery {
    SeedOrder order = SeedOrder::Newest;
    GbkText text;                    // as the find bar takes it; empty for every row
    std::optional<SeedCursor> after;
    std::size_t limit = 50;
};

using ListedRow = std::array<GbkText, seedColumnCount>;

struct SeedPage {
    std::vector<ListedRow> rows;
    std::optional<SeedCursor> next;   // none on the last page
};

// One immutable state of the catalogue in memory: a base table, and the rows changed since it
// was built in a small table of their own that hides the base's rows of the same IDs.
class CatalogueSnapshot {
public:
    struct Table;
    CatalogueSnapshot(std::shared_ptr<const Table> base, std::shared_ptr<const Table> changed,
                      std::vector<std::uint32_t> hidden, FeedPosition position);

    SeedPage page(const SeedPageQuery& query) const;
    std::optional<ListedRow> row(std::uint64_t id) const;
    std::size_t size() const;
    const FeedPosition& position() const { return position_; }

private:
    std::shared_ptr<const Table> base_;
    std::shared_ptr<const Table> changed_;
    std::vector<std::uint32_t> hidden_;   // ascending IDs of base rows that changed
    FeedPosition position_;
};

// The catalogue kept in memory for the web's pages and searches. One writer thread loads it from
// the database at start (and again after a lost feed) and follows the change feed; readers take
// the current snapshot and hold no lock while they read it.
class CatalogueMemory {
public:
    explicit CatalogueMemory(const DatabaseSettings& database);
    ~CatalogueMemory();
    CatalogueMemory(const CatalogueMemory&) = delete;
    CatalogueMemory& operator=(const CatalogueMemory&) = delete;

    void start();
    void stop();
    // Null until the first load finished.
    std::shared_ptr<const CatalogueSnapshot> snapshot() const;

    // Applied once they are this many: beyond it, the changed rows join a new base table.
    static constexpr std::size_t mostChangedRows = 20000;
    // How often the feed is asked: a change shows within a second.
    static constexpr std::chrono::milliseconds pollEvery{200};

    // Parses the leading number of a count or size text as the catalogue holds it ("58KB",
    // "12"); 0 for a text that starts with none. Sizes come in KB.
    static std::uint32_t countOf(std::string_view text);
    static std::uint32_t sizeKbOf(std::string_view text);

private:
    void work();
    bool load();
    bool follow();
    void publish();

    DatabaseSettings settings_;
    struct Writer;
    std::unique_ptr<Writer> writer_;

    mutable std::mutex snapshotMutex_;   // guards only the pointer's swap and copy
    std::shared_ptr<const CatalogueSnapshot> current_;

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace farrowlind::service
