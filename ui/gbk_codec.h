#pragma once

#include "core/gbk_text.h"

#include <QString>

#include <optional>

namespace farrowlind {

// The user interface works in Unicode and the core in GBK bytes; these convert at that
// boundary. A text that GBK cannot hold has no GBK form: nothing becomes '?' silently.
std::optional<GbkText> toGbk(const QString& text);
QString fromGbk(const GbkText& bytes);

bool gbkCanHold(const QString& text);
// The text's length in GBK bytes, a double-byte character counting 2; -1 when GBK cannot hold it.
int gbkByteLength(const QString& text);

} // namespace farrowlind
