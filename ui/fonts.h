#pragma once

#include <QFont>

namespace farrowlind {

// The labels are designed in "宋体" (SimSun), which Linux desktops rarely have: map it, and the
// program's default font, to a CJK font that is installed.
void installFontFallbacks();

// Bold "宋体" with a character height of 14 pixels, the font of the form labels.
QFont formLabelFont();

} // namespace farrowlind
