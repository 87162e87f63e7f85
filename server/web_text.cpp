/*
 * Converts between GBK bytes and UTF-8 text for the web's routes. On first use, glibc's iconv
 * converts each single byte 0x80–0xFF and each lead/trail pair to build a table of every GBK
 * character's code point. After that, utf8Of reads the table forward by index and gbkOf reads it
 * backward through a hash map. If the converter cannot be opened the table stays all zero, so
 * every non-ASCII byte becomes the replacement and any non-ASCII UTF-8 text is refused.
 */
#include "server/web_text.h"

#include <iconv.h>

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace farrowlind::service {
namespace {

constexpr const char* gbkName = "GBK";
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Deleter that lets the unique_ptr in the constructor close the converter on every way out of it.
struct IconvClose {
    void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};

// Code points of every GBK character, found once through glibc, so that a page of rows costs
// table look-ups and no converter; 0 where the bytes are no character.
class GbkTable {
public:
    GbkTable()
    {
        iconv_t handle = iconv_open("UTF-32LE", gbkName);
        if (handle == reinterpret_cast<iconv_t>(-1))
            return;
        const std::unique_ptr<void, IconvClose> converter(handle);
        for (unsigned byte = 0x80; byte <= 0xFF; ++byte)
            single_[byte - 0x80] = convert(handle, {static_cast<char>(byte)});
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                const std::uint32_t code = convert(handle, {static_cast<char>(lead), static_cast<char>(trail)});
                // Row-major index: lead 0x81 with trail 0x40 is slot 0, and lead 0x82 with trail
                // 0x40 is slot 191.
                pairs_[(lead - 0x81) * trailCount + (trail - 0x40)] = code;
                if (code && !back_.contains(code))
                    back_.emplace(code, static_cast<std::uint16_t>(lead << 8 | trail));
            }
        // Single bytes enter the reverse map only after all pairs, and only for code points no
        // pair gave, so where GBK has both forms gbkOf writes the two-byte one; among pairs, the
        // first in lead-then-trail order wins.
        for (unsigned byte = 0x80; byte <= 0xFF; ++byte)
            if (const std::uint32_t code = single_[byte - 0x80]; code && !back_.contains(code))
                back_.emplace(code, static_cast<std::uint16_t>(byte));
    }

    std::uint32_t single(unsigned char byte) const { return single_[byte - 0x80]; }
    std::uint32_t pair(unsigned char lead, unsigned char trail) const
    {
        // Trails outside 0x40–0xFE have no slot, so they read as no character; the lead is not
        // checked here and has to be 0x81–0xFE for the index to stay in range.
        if (trail < 0x40 || trail > 0xFE)
            return 0;
        return pairs_[(lead - 0x81) * trailCount + (trail - 0x40)];
    }
    // The GBK bytes of a code point beyond ASCII (one or two), or 0.
    std::uint16_t bytesOf(std::uint32_t code) const
    {
        const auto found = back_.find(code);
        return found == back_.end() ? 0 : found->second;
    }

private:
    static constexpr unsigned trailCount = 0xFE - 0x40 + 1;

    static std::uint32_t convert(iconv_t handle, std::string in)
    {
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
        char out[8];
        char* inPtr = in.data();
        std::size_t inLeft = in.size();
        char* outPtr = out;
        std::size_t outLeft = sizeof out;
        // Only a conversion that used all the input and wrote exactly one 4-byte UTF-32 unit
        // counts; a partial sequence or several characters give 0.
        if (iconv(handle, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0
            || sizeof out - outLeft != 4)
            return 0;
        // Little-endian assembly: output bytes 0x2D 0x4E 0x00 0x00 give 0x4E2D.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(out[0]))
               | static_cast<std::uint32_t>(static_cast<unsigned char>(out[1])) << 8
               | static_cast<std::uint32_t>(static_cast<unsigned char>(out[2])) << 16
               | static_cast<std::uint32_t>(static_cast<unsigned char>(out[3])) << 24;
    }

    std::array<std::uint32_t, 0x80> single_{};
    std::array<std::uint32_t, (0xFE - 0x81 + 1) * trailCount> pairs_{};
    std::unordered_map<std::uint32_t, std::uint16_t> back_;
};

const GbkTable& table()
{
    // Built on the first call; C++ runs this initialisation once even when several threads call at
    // the same time.
    static const GbkTable once;
    return once;
}

void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The next code point of UTF-8 text, or nothing when the bytes are no UTF-8 (overlong forms
// and surrogates included).
std::optional<std::uint32_t> nextCode(std::string_view text, std::size_t& at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80) {
        ++at;
        return first;
    }
    // Bytes 0x80–0xC1 get length 0 (continuations and overlong two-byte starts); 0xF5–0xFF land in
    // the 3 branch but the next check refuses them. The caller keeps at below text.size().
    std::size_t length = first >= 0xF0 && first <= 0xF4 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 && first < 0xE0 ? 2 : 0;
    if (length == 0 || first > 0xF4 || at + length > text.size())
        return std::nullopt;
    // Keeps the lead's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for four.
    std::uint32_t code = first & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return std::nullopt;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // A code point that would fit in fewer bytes is overlong: E0 80 80 decodes to 0, below 0x800,
    // and is refused.
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    at += length;
    return code;
}

} // namespace

std::string utf8Of(std::string_view text)
{
    const GbkTable& gbk = table();
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++at;
            continue;
        }
        // A lead whose pair is unknown, or that is the last byte, falls through to the single-byte
        // table; its would-be trail is then read again as its own byte, so nothing is dropped.
        if (isGbkLeadByte(lead) && at + 1 < text.size()) {
            if (const std::uint32_t code = gbk.pair(lead, static_cast<unsigned char>(text[at + 1]))) {
                appendUtf8(out, code);
                at += 2;
                continue;
            }
        }
        const std::uint32_t code = gbk.single(lead);
        if (code)
            appendUtf8(out, code);
        else
            out += replacement;
        ++at;
    }
    return out;
}

std::optional<GbkText> gbkOf(std::string_view utf8)
{
    const GbkTable& gbk = table();
    GbkText out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const auto code = nextCode(utf8, at);
        // Any malformed sequence or unmapped character rejects the whole text, not just that part.
        if (!code)
            return std::nullopt;
        if (*code < 0x80) {
            out += static_cast<char>(*code);
            continue;
        }
        const std::uint16_t bytes = gbk.bytesOf(*code);
        if (!bytes)
            return std::nullopt;
        // Values above 0xFF are pairs, written lead byte first; single bytes 0x80–0xFF are stored
        // as themselves.
        if (bytes > 0xFF)
            out += static_cast<char>(bytes >> 8);
        out += static_cast<char>(bytes & 0xFF);
    }
    return out;
}

} // namespace farrowlind::service
