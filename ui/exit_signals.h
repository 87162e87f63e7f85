#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace farrowlind {

// Ctrl+C, SIGTERM and SIGHUP end the program as the close box does. A signal handler may do
// next to nothing, so it only writes a byte to a socket pair; the window thread reads it there
// and runs `onSignal`, whatever it is waiting for meanwhile. One at a time per process.
class ExitSignals : public QObject {
public:
    explicit ExitSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~ExitSignals() override;
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

private:
    void onReadable();

    std::function<void()> onSignal_;
    int readEnd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

// Closes every open window as its close box would, the modal ones first. A step that is running
// closes its windows once its call has ended (cancelled, for a transfer).
void closeEveryWindow();

} // namespace farrowlind
