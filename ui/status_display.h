#pragma once

#include <QString>

namespace farrowlind {

// What the log-in window may change in the main window after a successful log-in.
class StatusDisplay {
public:
    virtual ~StatusDisplay() = default;
    virtual void setStatusText(const QString& text) = 0;
    virtual void setLogInButtonVisible(bool visible) = 0;
};

} // namespace farrowlind
