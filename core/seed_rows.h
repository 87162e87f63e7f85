#pragma once

#include "core/large_memory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace farrowlind {

// The listed columns, in the order the list shows them.
enum class SeedColumn { Id, Username, Title, Dx, Time, Donlowd };
inline constexpr std::size_t seedColumnCount = 6;

// The listed catalogue: GBK bytes of every shown field, kept in one arena of large blocks with
// offsets per row, so that a million rows cost their bytes and a few bytes each, not a string
// per field. Read-only once built; moved, never copied.
class SeedRows {
public:
    // A list cell shows a few dozen characters; this bounds what one hostile row costs.
    static constexpr std::size_t maxFieldBytes = 4096;

    using Fields = std::array<std::string_view, seedColumnCount>;

    SeedRows() = default;
    SeedRows(SeedRows&&) noexcept = default;
    SeedRows& operator=(SeedRows&&) noexcept = default;
    SeedRows(const SeedRows&) = delete;
    SeedRows& operator=(const SeedRows&) = delete;

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    std::string_view field(std::size_t row, SeedColumn column) const
    {
        const Row& r = rows_[row];
        const auto c = static_cast<std::size_t>(column);
        const std::size_t begin = c == 0 ? 0 : r.ends[c - 1];
        const char* block = blocks_[r.start / blockBytes].get() + r.start % blockBytes;
        return {block + begin, static_cast<std::size_t>(r.ends[c] - begin)};
    }
    std::string_view id(std::size_t row) const { return field(row, SeedColumn::Id); }

    // Adds a row; a field longer than maxFieldBytes keeps only its first maxFieldBytes bytes,
    // cut between characters. An ID that long is no catalogue ID: the row is left out and
    // false returned.
    bool append(const Fields& fields);
    void clear() { *this = SeedRows(); }

    // One change to a listing: the row with this ID now reads `fields`, or is gone.
    struct Change {
        std::uint64_t id = 0;
        bool removed = false;
        Fields fields;   // views that must outlive applyChanges
    };
    // Applies changes to rows kept in ascending numeric ID order, the catalogue's own, in one
    // pass; the rows stay in that order.
    void applyChanges(std::vector<Change> changes);

    // The store's own bytes, as they lie in memory, for a file kept between runs: written and
    // read back in a few large pieces, and checked for bounds, not parsed row by row. A read
    // that finds what cannot be a store gives nothing.
    using Writer = std::function<bool(const void* bytes, std::size_t size)>;
    using Reader = std::function<bool(void* bytes, std::size_t size)>;
    bool writeImage(const Writer& write) const;
    // `imageBytes`: what the image can hold at most, so that a damaged count is caught before
    // anything is allocated for it.
    static std::optional<SeedRows> readImage(const Reader& read, std::uint64_t imageBytes);

private:
    // One huge page each, for blocks read back in one go (see large_memory.h).
    static constexpr std::size_t blockBytes = std::size_t{2} << 20;
    static_assert(blockBytes >= seedColumnCount * maxFieldBytes, "a row fits in one block");

    // Where a row's bytes start in the arena, and where each of its fields ends, counted from
    // that start (a row holds at most six cut fields, so 16 bits are enough).
    struct Row {
        std::uint64_t start;
        std::array<std::uint16_t, seedColumnCount> ends;
    };

    char* reserve(std::size_t bytes, std::uint64_t& start);
    std::optional<Row> store(const Fields& fields);
    std::uint64_t numericId(std::size_t row) const;
    std::size_t rowBytes(const Row& row) const { return row.ends[seedColumnCount - 1]; }
    std::size_t arenaBytes() const;

    std::vector<LargeBuffer> blocks_;
    std::size_t blockUsed_ = 0;
    std::vector<Row> rows_;
    std::size_t unusedBytes_ = 0;   // bytes of rows that changes replaced or removed
};

// The longest prefix of `text` of at most `limit` bytes that ends between GBK characters.
std::string_view cutBetweenCharacters(std::string_view text, std::size_t limit);

} // namespace farrowlind
