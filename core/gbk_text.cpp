#include "core/gbk_text.h"

namespace farrowlind {

GbkText escapeSqlText(const GbkText& text)
{
    GbkText escaped;
    escaped.reserve(text.size() + text.size() / 8 + 2);
    for (char byte : text) {
        switch (byte) {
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
