/*
 * whenFound retries on 10 ms single-shot timers, so polling goes on even inside a modal window's
 * own event loop. showUntilStarted creates its spy before show(), so a start signal that comes
 * early still counts.
 */
#include "tests/ui/support/window_waits.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace farrowlind::testing {

void whenFound(std::function<QWidget*()> find, std::function<void(QWidget*)> act, int attempts)
{
    QTimer::singleShot(10, [find, act, attempts] {
        if (QWidget* widget = find())
            return act(widget);
        if (attempts > 0)
            whenFound(find, act, attempts - 1);
    });
}

bool showUntilStarted(MainWindow& window)
{
    QSignalSpy started(&window, &MainWindow::started);
    window.show();
    // The start sequence runs once the window is on screen.
    return QTest::qWaitForWindowExposed(&window) && (!started.isEmpty() || started.wait(60000));
}

} // namespace farrowlind::testing
