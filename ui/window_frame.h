#pragma once

#include <QSize>

class QWidget;

namespace farrowlind {

enum class CaptionButtons { CloseOnly, CloseAndMinimise };

// A window with its own task bar entry is an ordinary top-level window with no parent window:
// window managers leave dialogs and windows transient for another out of the task bar. Either
// kind opens modal when it is run with exec().
enum class TaskBarEntry { Own, None };

// Gives a top-level window the program's fixed frame: a client area of the designed outer size
// less the frame of the platform it was designed on (so that every control sits at its designed
// client coordinates whatever frame this window manager draws), the caption buttons, the program
// icon, Esc to close, and a place in the centre of the screen.
void applyFixedFrame(QWidget* window, QSize designedOuterSize, CaptionButtons buttons,
                     TaskBarEntry entry = TaskBarEntry::Own);

// The designed outer size less the designed frame.
QSize clientSizeFor(QSize designedOuterSize);

void centreOnScreen(QWidget* window);

} // namespace farrowlind
