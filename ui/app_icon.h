#pragma once

#include <QIcon>

namespace farrowlind {

// The program's one icon, in every window: a white downward double chevron on a green rounded
// square, drawn at 48 and 32 pixels.
QIcon appIcon();

} // namespace farrowlind
