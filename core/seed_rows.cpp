#include "core/seed_rows.h"

#include "core/gbk_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace farrowlind {

std::string_view cutBetweenCharacters(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = 0;
    while (end < limit) {
        const auto lead = static_cast<unsigned char>(text[end]);
        const std::size_t width = isGbkLeadByte(lead) ? 2 : 1;
        if (end + width > limit)
            break;
        end += width;
    }
    return text.substr(0, end);
}

bool SeedRows::append(const Fields& fields)
{
    const auto row = store(fields);
    if (row)
        rows_.push_back(*row);
    return row.has_value();
}

std::optional<SeedRows::Row> SeedRows::store(const Fields& fields)
{
    if (fields[static_cast<std::size_t>(SeedColumn::Id)].size() > maxFieldBytes)
        return std::nullopt;
    Fields cut;
    std::size_t total = 0;
    for (std::size_t c = 0; c < seedColumnCount; ++c) {
        cut[c] = cutBetweenCharacters(fields[c], maxFieldBytes);
        total += cut[c].size();
    }
    Row row{};
    char* out = reserve(total, row.start);
    std::size_t end = 0;
    for (std::size_t c = 0; c < seedColumnCount; ++c) {
        if (!cut[c].empty())
            std::memcpy(out + end, cut[c].data(), cut[c].size());
        end += cut[c].size();
        row.ends[c] = static_cast<std::uint16_t>(end);
    }
    return row;
}

// A row never spans two blocks; a new block starts when the current one has no room for it.
// The unused end of the old one is zeroed, so that a store's image holds no stray memory.
char* SeedRows::reserve(std::size_t bytes, std::uint64_t& start)
{
    if (blocks_.empty() || blockUsed_ + bytes > blockBytes) {
        if (!blocks_.empty())
            std::memset(blocks_.back().get() + blockUsed_, 0, blockBytes - blockUsed_);
        blocks_.push_back(allocateFromHeap(blockBytes));
        blockUsed_ = 0;
    }
    start = (blocks_.size() - 1) * blockBytes + blockUsed_;
    char* out = blocks_.back().get() + blockUsed_;
    blockUsed_ += bytes;
    return out;
}

std::uint64_t SeedRows::numericId(std::size_t row) const
{
    const std::string_view text = id(row);
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::size_t SeedRows::arenaBytes() const
{
    return blocks_.empty() ? 0 : (blocks_.size() - 1) * blockBytes + blockUsed_;
}

void SeedRows::applyChanges(std::vector<Change> changes)
{
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.id < b.id; });
    std::vector<Row> merged;
    merged.reserve(rows_.size() + changes.size());
    std::size_t at = 0;
    for (const Change& change : changes) {
        // Binary search over the rows still to come: a few changes cost a few lookups, and the
        // unchanged rows between them move as whole runs.
        std::size_t low = at, high = rows_.size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (numericId(middle) < change.id)
                low = middle + 1;
            else
                high = middle;
        }
        merged.insert(merged.end(), rows_.begin() + static_cast<std::ptrdiff_t>(at),
                      rows_.begin() + static_cast<std::ptrdiff_t>(low));
        at = low;
        if (at < rows_.size() && numericId(at) == change.id)
            unusedBytes_ += rowBytes(rows_[at++]);
        if (!change.removed)
            if (const auto row = store(change.fields))
                merged.push_back(*row);
    }
    merged.insert(merged.end(), rows_.begin() + static_cast<std::ptrdiff_t>(at), rows_.end());
    rows_ = std::move(merged);

    // Replaced bytes stay in the arena until they are a quarter of it; then the rows move to a
    // fresh one, so that a store kept for months stays the size of what it shows.
    constexpr std::size_t leastWorthCompacting = std::size_t{1} << 20;
    if (unusedBytes_ > leastWorthCompacting && unusedBytes_ * 4 > arenaBytes()) {
        SeedRows compact;
        compact.rows_.reserve(rows_.size());
        for (std::size_t row = 0; row < rows_.size(); ++row) {
            Fields fields;
            for (std::size_t c = 0; c < seedColumnCount; ++c)
                fields[c] = field(row, static_cast<SeedColumn>(c));
            compact.append(fields);
        }
        *this = std::move(compact);
    }
}

namespace {

// The image's head: counts, then the rows' offsets, then the blocks in use.
struct ImageHead {
    std::uint64_t rowCount;
    std::uint64_t blockCount;
    std::uint64_t lastBlockUsed;
    std::uint64_t unusedBytes;
};

} // namespace

bool SeedRows::writeImage(const Writer& write) const
{
    const ImageHead head{rows_.size(), blocks_.size(), blockUsed_, unusedBytes_};
    if (!write(&head, sizeof head) || !write(rows_.data(), rows_.size() * sizeof(Row)))
        return false;
    for (std::size_t block = 0; block < blocks_.size(); ++block)
        if (!write(blocks_[block].get(), block + 1 == blocks_.size() ? blockUsed_ : blockBytes))
            return false;
    return true;
}

std::optional<SeedRows> SeedRows::readImage(const Reader& read, std::uint64_t imageBytes)
{
    ImageHead head{};
    if (!read(&head, sizeof head))
        return std::nullopt;
    // Counts that claim more than the image holds are damaged: nothing is allocated for them.
    constexpr std::uint64_t mostRows = std::uint64_t{1} << 28;
    constexpr std::uint64_t mostBlocks = std::uint64_t{1} << 16;
    if (head.rowCount > mostRows || head.blockCount > mostBlocks || head.lastBlockUsed > blockBytes
        || (head.blockCount == 0 && (head.rowCount != 0 || head.lastBlockUsed != 0))
        || head.rowCount * sizeof(Row) + (head.blockCount == 0 ? 0 : (head.blockCount - 1) * blockBytes)
               > imageBytes)
        return std::nullopt;
    SeedRows rows;
    rows.rows_.resize(head.rowCount);
    if (head.rowCount > 0 && !read(rows.rows_.data(), head.rowCount * sizeof(Row)))
        return std::nullopt;
    for (std::uint64_t block = 0; block < head.blockCount; ++block) {
        const bool last = block + 1 == head.blockCount;
        rows.blocks_.push_back(allocateInHugePages(blockBytes));
        if (!read(rows.blocks_.back().get(), last ? head.lastBlockUsed : blockBytes))
            return std::nullopt;
    }
    rows.blockUsed_ = head.lastBlockUsed;
    rows.unusedBytes_ = head.unusedBytes;
    // Every row must lie inside the bytes read, its fields in order and within their bound.
    for (const Row& row : rows.rows_) {
        const std::uint64_t block = row.start / blockBytes;
        const std::uint64_t blockEnd = block + 1 == head.blockCount ? head.lastBlockUsed : blockBytes;
        if (block >= head.blockCount || row.start % blockBytes + rows.rowBytes(row) > blockEnd)
            return std::nullopt;
        std::uint16_t previous = 0;
        for (const std::uint16_t end : row.ends) {
            if (end < previous || static_cast<std::size_t>(end - previous) > maxFieldBytes)
                return std::nullopt;
            previous = end;
        }
    }
    return rows;
}

} // namespace farrowlind
