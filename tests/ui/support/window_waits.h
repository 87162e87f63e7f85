#pragma once

#include "ui/main_window.h"

#include <QWidget>

#include <functional>

namespace farrowlind::testing {

// Runs `act` on the widget that `find` gives once it gives one: a popup, a modal window, a
// progress window. It polls every 10 ms, `attempts` times at most, so that a window that opens
// late is still met and one that never opens fails the test's checks instead of hanging it.
void whenFound(std::function<QWidget*()> find, std::function<void(QWidget*)> act, int attempts = 300);

// The same for a visible child window of `parent` of type Window.
template <typename Window>
void whenChildShown(QWidget* parent, std::function<void(Window*)> act, int attempts = 300)
{
    whenFound(
        [parent]() -> QWidget* {
            auto* window = parent->findChild<Window*>();
            return window && window->isVisible() ? window : nullptr;
        },
        [act](QWidget* window) { act(static_cast<Window*>(window)); }, attempts);
}

// Shows the main window and waits until it is on screen and its start sequence has ended (a
// minute at most); false when either never happens.
bool showUntilStarted(MainWindow& window);

} // namespace farrowlind::testing
