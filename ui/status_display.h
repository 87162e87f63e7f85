#pragma once

#include <QString>

class QWidget;

namespace farrowlind {

// What the log-in window may change in the main window after a successful log-in.
class StatusDisplay {
public:
    virtual ~StatusDisplay() = default;
    virtual void setStatusText(const QString& text) = 0;
    virtual void setLogInButtonVisible(bool visible) = 0;
    // The window over which a result shows when the window that asked for it has closed
    // meanwhile; none puts the message in the middle of the screen.
    virtual QWidget* resultWindow() { return nullptr; }
};

} // namespace farrowlind
