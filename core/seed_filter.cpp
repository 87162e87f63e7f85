#include "core/seed_filter.h"

namespace farrowlind {
namespace {

// A character after folding: a single byte, or lead << 8 | trail.
using Code = std::uint16_t;

constexpr bool isLead(unsigned char byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

constexpr Code lowerAscii(unsigned char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<Code>(byte + ('a' - 'A')) : byte;
}

// GBK keeps the full-width forms of ASCII in row 0xA3, ！ to ｝ at 0xA1..0xFD, except that
// 0xA3A4 is ￥ and 0xA3FE is ￣; ＄, ～ and the ideographic space live in row 0xA1.
constexpr Code foldDouble(unsigned char lead, unsigned char trail)
{
    if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFD && trail != 0xA4)
        return lowerAscii(static_cast<unsigned char>(trail - 0x80));
    if (lead == 0xA1 && trail == 0xA1)
        return ' ';
    if (lead == 0xA1 && trail == 0xE7)
        return '$';
    if (lead == 0xA1 && trail == 0xAB)
        return '~';
    return static_cast<Code>(lead << 8 | trail);
}

// Folds the character at `at` and steps over it. A lead byte that ends the text (a field cut
// by the server) stands for itself.
inline Code foldNext(const unsigned char*& at, const unsigned char* end)
{
    const unsigned char lead = *at++;
    if (!isLead(lead) || at == end)
        return lowerAscii(lead);
    return foldDouble(lead, *at++);
}

const unsigned char* bytesOf(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

} // namespace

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
    if (first > 0xFF) {
        startBytes_[first >> 8] = true;
        return;
    }
    startBytes_[first] = true;
    if (first >= 'a' && first <= 'z')
        startBytes_[first - ('a' - 'A')] = true;
    if (first >= ' ' && first <= '~')
        startBytes_[0xA1] = startBytes_[0xA3] = true;
}

bool SeedFilter::matches(std::string_view field) const
{
    if (text_.empty())
        return true;
    const unsigned char* bytes = bytesOf(field);
    const unsigned char* end = bytes + field.size();
    // Walks from character to character; every character takes at least one byte.
    for (std::size_t at = 0; at + text_.size() <= field.size();) {
        const unsigned char byte = bytes[at];
        if (startBytes_[byte] && matchesAt(bytes + at, end))
            return true;
        at += isLead(byte) ? 2 : 1;
    }
    return false;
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
