#pragma once

#include <string>

namespace farrowlind {

// A text as GBK (code page 936) bytes: what the database and the FTP server see. Lengths count
// bytes, so a Chinese character counts 2. The user interface converts at its own boundary.
using GbkText = std::string;

// A local file path in the platform's own encoding, used only for file I/O.
using LocalPath = std::string;

// Whether a byte begins a double-byte GBK character: 0x81 to 0xFE. 0x80 (the euro sign in code
// page 936) and 0xFF stand alone, so a following '/' or '\' is still a separator.
constexpr bool isGbkLeadByte(unsigned char byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

// Whether every byte of `text` belongs to a GBK character: ASCII, the lone 0x80, or a lead byte
// followed by a trail byte (0x40 to 0x7E or 0x80 to 0xFE). A lone 0xFF, a lead byte at the end
// or before a byte that cannot follow it are not GBK.
bool isWellFormedGbk(const GbkText& text);

// MySQL's string-literal escaping for a gb2312 connection, applied byte by byte: NUL, LF, CR,
// backslash, both quotes and Ctrl-Z get a backslash form, every other byte is copied. Byte-wise
// escaping is safe only because gb2312 never uses 0x5C as a second byte; never run it on gbk.
GbkText escapeSqlText(const GbkText& text);

// The ASCII character whose full-width form the double-byte GBK character `lead` `trail` is
// (Ａ → 'A', ０ → '0', the ideographic space → ' '), or 0 when it is none. GBK keeps them in row
// 0xA3, ！ to ｝ at 0xA1..0xFD, except that 0xA3A4 is ￥ and 0xA3FE is ￣; ＄, ～ and the
// ideographic space live in row 0xA1.
constexpr char halfWidthOf(unsigned char lead, unsigned char trail)
{
    if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFD && trail != 0xA4)
        return static_cast<char>(trail - 0x80);
    if (lead == 0xA1 && trail == 0xA1)
        return ' ';
    if (lead == 0xA1 && trail == 0xE7)
        return '$';
    if (lead == 0xA1 && trail == 0xAB)
        return '~';
    return 0;
}

} // namespace farrowlind
