#include "core/seed_rows.h"

#include "core/gbk_text.h"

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
    if (fields[static_cast<std::size_t>(SeedColumn::Id)].size() > maxFieldBytes)
        return false;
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
    rows_.push_back(row);
    return true;
}

// A row never spans two blocks; a new block starts when the current one has no room for it.
char* SeedRows::reserve(std::size_t bytes, std::uint64_t& start)
{
    if (blocks_.empty() || blockUsed_ + bytes > blockBytes) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockBytes));
        blockUsed_ = 0;
    }
    start = (blocks_.size() - 1) * blockBytes + blockUsed_;
    char* out = blocks_.back().get() + blockUsed_;
    blockUsed_ += bytes;
    return out;
}

} // namespace farrowlind
