#pragma once

#include <QSize>

class QWidget;

namespace farrowlind {

enum class CaptionButtons { CloseOnly, CloseAndMinimise };

// Gives a top-level window the program's fixed frame: a client area of the designed outer size
// less the frame of the platform it was designed on (so that every control sits at its designed
// client coordinates whatever frame this window manager draws), the caption buttons, the program
// icon, Esc to close, and a place in the centre of the screen.
void applyFixedFrame(QWidget* window, QSize designedOuterSize, CaptionButtons buttons);

// The designed outer size less the designed frame.
QSize clientSizeFor(QSize designedOuterSize);

void centreOnScreen(QWidget* window);

} // namespace farrowlind
