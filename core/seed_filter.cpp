#include "core/seed_filter.h"

#include "core/gbk_text.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace farrowlind {
namespace {

// A character after folding: a single byte, or lead << 8 | trail.
using Code = std::uint16_t;

constexpr Code lowerAscii(unsigned char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<Code>(byte + ('a' - 'A')) : byte;
}

// A full-width form of ASCII folds as its half-width one.
constexpr Code foldDouble(unsigned char lead, unsigned char trail)
{
    if (const char ascii = halfWidthOf(lead, trail))
        return lowerAscii(static_cast<unsigned char>(ascii));
    return static_cast<Code>(lead << 8 | trail);
}

// Folds the character at `at` and steps over it. A lead byte that ends the text (a field cut
// by the server) stands for itself.
inline Code foldNext(const unsigned char*& at, const unsigned char* end)
{
    const unsigned char lead = *at++;
    if (!isGbkLeadByte(lead) || at == end)
        return lowerAscii(lead);
    return foldDouble(lead, *at++);
}

const unsigned char* bytesOf(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

void setBit(SeedFilter::Sketch& sketch, std::size_t half, std::uint32_t hash)
{
    const unsigned bit = hash >> 25;   // 0..127
    sketch.bits[half * 2 + (bit >> 6)] |= std::uint64_t{1} << (bit & 63);
}

// Sets the bits of a text's folded characters, and of each pair of neighbours.
template <typename Next>
SeedFilter::Sketch sketchFrom(Next next)
{
    SeedFilter::Sketch sketch;
    std::uint32_t previous = 0;
    bool first = true;
    while (const auto code = next()) {
        setBit(sketch, 0, *code * 0x9E3779B1u);
        if (!first)
            setBit(sketch, 1, (previous << 16 | *code) * 0x85EBCA77u);
        previous = *code;
        first = false;
    }
    return sketch;
}

} // namespace

SeedFilter::Sketch SeedFilter::sketchOf(std::string_view field)
{
    const unsigned char* at = bytesOf(field);
    const unsigned char* end = at + field.size();
    return sketchFrom([&]() -> std::optional<std::uint32_t> {
        if (at == end)
            return std::nullopt;
        return foldNext(at, end);
    });
}

void SeedFilter::charactersOf(std::string_view field, std::vector<std::uint16_t>& out)
{
    const unsigned char* at = bytesOf(field);
    const unsigned char* end = at + field.size();
    while (at != end)
        out.push_back(foldNext(at, end));
}

SeedFilter::Sketch SeedFilter::sketch() const
{
    std::size_t at = 0;
    return sketchFrom([&]() -> std::optional<std::uint32_t> {
        if (at == text_.size())
            return std::nullopt;
        return text_[at++];
    });
}

SeedFilter::SeedFilter(std::string_view text)
{
    const unsigned char* at = bytesOf(text);
    const unsigned char* end = at + text.size();
    while (at != end)
        text_.push_back(foldNext(at, end));
    if (text_.empty())
        return;
    // Every byte that may begin a character folding to the first one; the full comparison
    // decides, so a few extra candidates cost only time.
    const Code first = text_.front();
    const int lead = first > 0xFF ? first >> 8 : first;
    startBytes_[lead] = true;
    if (first >= 'a' && first <= 'z')
        startBytes_[first - ('a' - 'A')] = true;
    if (first >= ' ' && first <= '~')
        startBytes_[0xA1] = startBytes_[0xA3] = true;
    if (std::count(startBytes_.begin(), startBytes_.end(), true) == 1)
        onlyStartByte_ = lead;
}

bool SeedFilter::matches(std::string_view field) const
{
    if (text_.empty())
        return true;
    if (field.size() < text_.size())   // every character takes at least one byte
        return false;
    const unsigned char* bytes = bytesOf(field);
    const unsigned char* end = bytes + field.size();
    const std::size_t lastStart = field.size() - text_.size();
    std::size_t known = 0;   // a position known to start a character
    for (std::size_t at = nextCandidate(bytes, 0, lastStart); at <= lastStart;
         at = nextCandidate(bytes, at + 1, lastStart)) {
        // A candidate starts a character when an even number of lead bytes lies between it and
        // the last byte that only a character's end can be, or the last known start. Walking
        // back no further than that start reads each byte at most once.
        std::size_t from = at;
        while (from > known && isGbkLeadByte(bytes[from - 1]))
            --from;
        const bool starts = (at - from) % 2 == 0;
        known = starts ? at : at + 1;
        if (starts && matchesAt(bytes + at, end))
            return true;
    }
    return false;
}

// The first position from `at` to `last` holding a byte a match can start with, or past `last`.
// Scanning bytes, rather than stepping from character to character, lets the processor look at
// many at once.
std::size_t SeedFilter::nextCandidate(const unsigned char* bytes, std::size_t at, std::size_t last) const
{
    if (at > last)
        return at;
    if (onlyStartByte_ >= 0) {
        const void* found = std::memchr(bytes + at, onlyStartByte_, last - at + 1);
        return found ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes) : last + 1;
    }
    while (at <= last && !startBytes_[bytes[at]])
        ++at;
    return at;
}

bool SeedFilter::matchesAt(const unsigned char* at, const unsigned char* end) const
{
    for (const Code wanted : text_) {
        if (at == end || foldNext(at, end) != wanted)
            return false;
    }
    return true;
}

bool SeedFilter::matchesRow(const SeedRows& rows, std::uint32_t row) const
{
    return matches(rows.field(row, SeedColumn::Title)) || matches(rows.field(row, SeedColumn::Username));
}

std::vector<std::uint32_t> SeedFilter::find(const SeedRows& rows) const
{
    std::vector<std::uint32_t> hits;
    const auto count = static_cast<std::uint32_t>(rows.size());
    for (std::uint32_t row = 0; row < count; ++row) {
        if (matchesRow(rows, row))
            hits.push_back(row);
    }
    return hits;
}

std::vector<std::uint32_t> SeedFilter::find(const SeedRows& rows,
                                            std::span<const std::uint32_t> among) const
{
    std::vector<std::uint32_t> hits;
    for (const std::uint32_t row : among) {
        if (matchesRow(rows, row))
            hits.push_back(row);
    }
    return hits;
}

} // namespace farrowlind
