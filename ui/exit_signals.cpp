/*
 * Turns SIGINT, SIGTERM and SIGHUP into a call on the window thread. The constructor opens a
 * nonblocking socket pair, watches its read end with a notifier and installs a handler that writes
 * one byte to the write end; onReadable drains the bytes and runs the callback. The write end sits
 * in a file-scope variable because a signal handler can reach no object. The destructor restores
 * default handling before closing both ends. closeEveryWindow closes the visible modal windows
 * first, then the others.
 */
#include "ui/exit_signals.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace farrowlind {
namespace {

// The signals that get the byte-writing handler, and later get SIG_DFL back.
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};

int writeEnd = -1;

// Only async-signal-safe calls here; errno belongs to whatever the signal interrupted.
void onEndingSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // The result is ignored: with SOCK_NONBLOCK a full buffer makes the write fail instead of
    // blocking inside the handler, and bytes already waiting still wake the reader.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = saved;
}

void handleSignals(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Reads and writes the signal interrupts are resumed instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : endingSignals)
        ::sigaction(number, &action, nullptr);
}

} // namespace

ExitSignals::ExitSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent)
    , onSignal_(std::move(onSignal))
{
    int ends[2];
    // On failure no handler is installed and readEnd_ stays -1, which also makes the destructor do
    // nothing.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return;   // the signals keep their usual effect
    readEnd_ = ends[0];
    writeEnd = ends[1];
    notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ExitSignals::onReadable);
    handleSignals(onEndingSignal);
}

ExitSignals::~ExitSignals()
{
    if (readEnd_ < 0)
        return;
    // Handlers go first, so no signal can write to a descriptor closed below.
    handleSignals(SIG_DFL);
    delete notifier_;
    ::close(readEnd_);
    ::close(writeEnd);
    writeEnd = -1;
}

void ExitSignals::onReadable()
{
    char bytes[16];
    // Reads until the nonblocking socket is empty, so several signals that arrived together give
    // one call.
    while (::read(readEnd_, bytes, sizeof bytes) > 0) {
    }
    if (onSignal_)
        onSignal_();
}

void closeEveryWindow()
{
    // QPointer turns null if closing one window deletes another, so the second pass skips it.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible())
            windows.emplace_back(window);
    for (const bool modal : {true, false})
        for (const QPointer<QWidget>& window : windows)
            if (window && window->isVisible() && window->isModal() == modal)
                window->close();
}

} // namespace farrowlind
