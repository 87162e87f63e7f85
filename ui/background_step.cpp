#include "ui/background_step.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <vector>

namespace farrowlind {
namespace {

// Work shorter than this shows no sign of being busy, so that quick steps never flicker.
constexpr int busyCursorDelayMs = 300;

bool running = false;

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::InputMethod:
    case QEvent::Drop:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

// Input is dropped in one place while a step runs: an event filter on the whole application,
// so that input queued before the step, or arriving during it, never reaches a handler late.
// Keys are dropped too, Esc included: what Esc would close depends on the state the step is
// about to change. Close requests (the close box, the program being told to end) are kept and
// carried out afterwards.
class InputBlock : public QObject {
public:
    explicit InputBlock(const StepOptions& options)
        : options_(options)
    {
        qApp->installEventFilter(this);
    }
    ~InputBlock() override { qApp->removeEventFilter(this); }

    // Whether `window`, or a window it lies in, was asked to close.
    bool closeRequestedFor(const QWidget* window) const
    {
        return std::any_of(closeRequests_.begin(), closeRequests_.end(), [window](const QPointer<QWidget>& closing) {
            return closing && (closing == window || closing->isAncestorOf(window));
        });
    }

    void closeRequestedWindows()
    {
        qApp->removeEventFilter(this);
        for (const QPointer<QWidget>& window : closeRequests_)
            if (window)
                window->close();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!isUserInput(event->type()))
            return false;
        // Shortcuts are objects of their own, children of the widget they act in.
        QWidget* widget = qobject_cast<QWidget*>(watched);
        if (!widget && event->type() == QEvent::Shortcut)
            widget = qobject_cast<QWidget*>(watched->parent());
        // Events to the platform's window objects reach their widgets next, and are judged there.
        if (!widget)
            return false;
        if (options_.responsiveWindow
            && (widget == options_.responsiveWindow || options_.responsiveWindow->isAncestorOf(widget)))
            return false;
        if (event->type() == QEvent::Close && widget->isWindow()) {
            event->ignore();   // an accepted close event would hide the window at once
            closeRequests_.emplace_back(widget);
            if (options_.onCloseRequest)
                options_.onCloseRequest();
        }
        return true;
    }

private:
    const StepOptions& options_;
    std::vector<QPointer<QWidget>> closeRequests_;
};

// Every window but the responsive one is disabled for the step, as a modal window disables the
// others: a disabled button ignores a press from any source, an accessibility action or a timer
// included. Each window gets back the enabled state and the focus it had. So that a quick step
// shows no sign of being busy, the windows keep their last picture until the busy cursor shows.
class WindowBlock {
public:
    explicit WindowBlock(QWidget* responsive)
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window == responsive || window->testAttribute(Qt::WA_ForceDisabled))
                continue;
            blocked_.push_back({window, window->focusWidget(), window->updatesEnabled()});
            window->setUpdatesEnabled(false);
            window->setEnabled(false);
        }
        // A window lying in a disabled one is disabled with it; the responsive one is not.
        if (responsive && !responsive->testAttribute(Qt::WA_ForceDisabled))
            responsive->setEnabled(true);
    }
    ~WindowBlock()
    {
        for (const Blocked& blocked : blocked_) {
            if (!blocked.window)
                continue;
            blocked.window->setEnabled(true);
            restoreUpdates(blocked);
            if (blocked.focus && blocked.focus->isEnabled() && !blocked.focus->hasFocus())
                blocked.focus->setFocus(Qt::OtherFocusReason);
        }
    }
    WindowBlock(const WindowBlock&) = delete;
    WindowBlock& operator=(const WindowBlock&) = delete;

    // The disabled look, once the step has lasted long enough to be seen as busy.
    void showBusy()
    {
        for (const Blocked& blocked : blocked_)
            if (blocked.window)
                restoreUpdates(blocked);
    }

private:
    struct Blocked {
        QPointer<QWidget> window;
        QPointer<QWidget> focus;
        bool updates;
    };

    // Painted at once rather than asked for later: an update request that reached the window
    // while its updates were off was dropped, and Qt sends no other until the window paints, so
    // under X the window would keep its old picture (a still clock, an empty list) until input.
    static void restoreUpdates(const Blocked& blocked)
    {
        blocked.window->setUpdatesEnabled(blocked.updates);
        if (blocked.updates && blocked.window->isVisible())
            blocked.window->repaint();
    }
    std::vector<Blocked> blocked_;
};

// A busy cursor and the disabled look once the step has run for a while; the cursor is taken
// back when it ends.
class BusyCursor {
public:
    explicit BusyCursor(WindowBlock& windows)
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this, &windows] {
            QApplication::setOverrideCursor(Qt::BusyCursor);
            shown_ = true;
            windows.showBusy();
        });
        timer_.start(busyCursorDelayMs);
    }
    ~BusyCursor()
    {
        if (shown_)
            QApplication::restoreOverrideCursor();
    }

private:
    QTimer timer_;
    bool shown_ = false;
};

// Marks the step as running for as long as it lives.
class RunningMark {
public:
    RunningMark() { running = true; }
    ~RunningMark() { running = false; }
};

} // namespace

StepEnd runBlockingStep(QWidget* window, const std::function<void()>& call, const StepOptions& options)
{
    if (running)
        return StepEnd::Refused;
    InputBlock block(options);
    {
        const RunningMark mark;
        WindowBlock windows(options.responsiveWindow);
        BusyCursor cursor(windows);
        QEventLoop loop;
        QFutureWatcher<void> watcher;
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(QtConcurrent::run(call));
        // The finished signal is queued, so it cannot be lost before the loop runs. A program
        // told to end leaves every loop at once: the call is then waited for here.
        if (!watcher.isFinished())
            loop.exec();
        watcher.waitForFinished();
    }
    const bool closed = window && block.closeRequestedFor(window);
    block.closeRequestedWindows();
    return closed ? StepEnd::WindowClosed : StepEnd::Finished;
}

} // namespace farrowlind
