/*
 * Checks that bytes form well-formed GBK, and escapes bytes for a MySQL string literal. Both work
 * one byte at a time with no conversion of the text.
 */
#include "core/gbk_text.h"

namespace farrowlind {

bool isWellFormedGbk(const GbkText& text)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == 0xFF)
            return false;
        if (!isGbkLeadByte(byte))
            continue;
        // A lead byte takes the next byte as its trail, so a trail byte in 0x40..0x7E, such as
        // '\', is never judged on its own. A lead byte at the very end fails.
        if (++at == text.size())
            return false;
        const auto trail = static_cast<unsigned char>(text[at]);
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF)
            return false;
    }
    return true;
}

GbkText escapeSqlText(const GbkText& text)
{
    GbkText escaped;
    // Reserves room for about one escape per eight bytes plus two, so most texts grow without
    // reallocating.
    escaped.reserve(text.size() + text.size() / 8 + 2);
    for (char byte : text) {
        switch (byte) {
        // NUL becomes backslash-zero, so no literal zero byte reaches the statement text.
        case '\0': escaped += "\\0"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\\': escaped += "\\\\"; break;
        case '\'': escaped += "\\'"; break;
        case '"': escaped += "\\\""; break;
        case '\x1a': escaped += "\\Z"; break;
        default: escaped += byte; break;
        }
    }
    return escaped;
}

} // namespace farrowlind
