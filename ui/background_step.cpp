#include "ui/background_step.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QShortcutEvent>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <vector>

namespace farrowlind {
namespace {

// Work shorter than this shows no sign of being busy, so that quick steps never flicker.
constexpr int busyCursorDelayMs = 300;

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

// Esc as a shortcut, or as a plain key where the window's shortcut does not apply (another
// window of the program is the active one).
bool isEscape(QEvent* event)
{
    if (event->type() == QEvent::Shortcut)
        return static_cast<QShortcutEvent*>(event)->key() == QKeySequence(Qt::Key_Escape);
    return event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape
           && static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier;
}

// The one place where input is dropped while a step runs: an event filter on the whole
// application, so that input queued before the step, or arriving during it, never reaches a
// handler late. Close requests are kept and carried out afterwards.
class InputBlock : public QObject {
public:
    explicit InputBlock(const StepOptions& options)
        : options_(options)
    {
        qApp->installEventFilter(this);
    }
    ~InputBlock() override { qApp->removeEventFilter(this); }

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
            requestClose(widget);
        } else if (isEscape(event)) {
            requestClose(widget->window());   // Esc closes every window of the program
        }
        return true;
    }

private:
    void requestClose(QWidget* window)
    {
        closeRequests_.emplace_back(window);
        if (options_.onCloseRequest)
            options_.onCloseRequest();
    }

    const StepOptions& options_;
    std::vector<QPointer<QWidget>> closeRequests_;
};

// A busy cursor once the step has run for a while, taken back when it ends.
class BusyCursor {
public:
    BusyCursor()
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QApplication::setOverrideCursor(Qt::BusyCursor);
            shown_ = true;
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

} // namespace

void runBlockingStep(const std::function<void()>& call, const StepOptions& options)
{
    InputBlock block(options);
    {
        BusyCursor cursor;
        QEventLoop loop;
        QFutureWatcher<void> watcher;
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(QtConcurrent::run(call));
        // The finished signal is queued, so it cannot be lost before the loop runs.
        if (!watcher.isFinished())
            loop.exec();
        watcher.waitForFinished();
    }
    block.closeRequestedWindows();
}

} // namespace farrowlind
