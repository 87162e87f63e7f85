#include "tests/ui/support/window_waits.h"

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

} // namespace farrowlind::testing
