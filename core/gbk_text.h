#pragma once

#include <string>

namespace farrowlind {

// A text as GBK (code page 936) bytes: what the database and the FTP server see. Lengths count
// bytes, so a Chinese character counts 2. The user interface converts at its own boundary.
using GbkText = std::string;

// A local file path in the platform's own encoding, used only for file I/O.
using LocalPath = std::string;

// MySQL's string-literal escaping for a gb2312 connection, applied byte by byte: NUL, LF, CR,
// backslash, both quotes and Ctrl-Z get a backslash form, every other byte is copied. Byte-wise
// escaping is safe only because gb2312 never uses 0x5C as a second byte; never run it on gbk.
GbkText escapeSqlText(const GbkText& text);

} // namespace farrowlind
