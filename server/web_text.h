#pragma once

#include "core/gbk_text.h"

#include <optional>
#include <string>
#include <string_view>

namespace farrowlind::service {

// The web's texts are UTF-8; the catalogue's stay GBK underneath. These two are the only place
// where one becomes the other, as the desktop program's own codec does it (glibc's GBK).

// Every byte of `text` shows: a byte that starts no GBK character becomes U+FFFD, one each, and
// the conversion goes on with the next byte, so nothing is dropped or cut.
std::string utf8Of(std::string_view text);
// The GBK form of a UTF-8 text; nothing when the text is no UTF-8 or holds a character GBK has
// no form for.
std::optional<GbkText> gbkOf(std::string_view utf8);

} // namespace farrowlind::service
