#pragma once

#include <QIcon>

namespace farrowlind {

// The program's one icon, in every window: a white downward double chevron on a green rounded
// square, at 48 and 32 pixels, rendered at build time from dist/unix/farrowlind.svg.
QIcon appIcon();

} // namespace farrowlind
