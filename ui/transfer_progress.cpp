/*
 * Runs a transfer on a background step and shows its progress in a dialog that stays hidden for
 * the first half second. The transfer's thread writes its byte counts and reads the cancel flag
 * through atomics in SharedProgress; the window's thread reads those counts on a 200 ms timer.
 * Cancel, Esc and the close box raise that flag, and the transfer sees it at its next report. Once
 * the transfer reports that it is committed, a queued call to showCommitted disables Cancel, and
 * reject() then ignores closing. The timers and the queued call only take effect while events are
 * processed on the window's thread during runStep.
 */
#include "ui/transfer_progress.h"

#include "ui/window_frame.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

namespace farrowlind {
namespace {

// Quicker transfers show no window at all, so that they never flicker.
constexpr int windowDelayMs = 500;
// Time between window updates once the window is shown, giving five updates a second.
constexpr int refreshMs = 200;

// In the units the program's other texts use ("1024KB"): bytes, KB and MB of 1024.
QString sizeText(double bytes)
{
    // Fractions below 1024 are cut off, so a rate of 512.7 reads "512 B"; 1536 gives "1.5 KB" and
    // 1572864 gives "1.5 MB".
    if (bytes < 1024)
        return QString::number(static_cast<qint64>(bytes)) + QStringLiteral(" B");
    if (bytes < 1024 * 1024)
        return QString::number(bytes / 1024, 'f', 1) + QStringLiteral(" KB");
    return QString::number(bytes / (1024 * 1024), 'f', 1) + QStringLiteral(" MB");
}

// What the transfer's thread reports and the window thread reads.
struct SharedProgress {
    // Atomic because the transfer's thread writes these and the window's thread reads them; done
    // and total are stored one after the other, not as a pair.
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> cancelled{false};
};

} // namespace

// The timer is started here, so the rate counts from construction, including the delay before the
// window appears.
TransferProgressWindow::TransferProgressWindow(const QString& seedName, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("传输进度"));
    setWindowTitle(QStringLiteral("传输进度"));
    auto* name = new QLabel(seedName, this);
    name->setObjectName(QStringLiteral("种子名称"));
    // Plain text, so that a seed name containing markup is shown literally.
    name->setTextFormat(Qt::PlainText);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("进度条"));
    bar_->setAccessibleName(QStringLiteral("传输进度"));
    detail_ = new QLabel(progressText(0, 0, 0), this);
    detail_->setObjectName(QStringLiteral("进度说明"));
    committedNote_ = new QLabel(QStringLiteral("正在发布，已不能取消"), this);
    committedNote_->setObjectName(QStringLiteral("发布说明"));
    committedNote_->hide();
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    cancel_->setObjectName(QStringLiteral("取消按钮"));
    // Keeps Enter from pressing Cancel when the button has focus.
    cancel_->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name);
    layout->addWidget(bar_);
    layout->addWidget(detail_);
    layout->addWidget(committedNote_);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    setFixedWidth(320);

    // Cancel, Esc and the close box all stop the transfer.
    connect(cancel_, &QPushButton::clicked, this, &TransferProgressWindow::cancelRequested);
    // rejected fires only when reject() passes the call on, so once the transfer is committed, Esc
    // and the close box raise no cancel.
    connect(this, &QDialog::rejected, this, &TransferProgressWindow::cancelRequested);
    running_.start();
}

void TransferProgressWindow::showProgress(std::uint64_t done, std::uint64_t total)
{
    // The rate is an average over the whole run: 65536 bytes after 4000 ms give 16384 B/s, shown
    // as "16.0 KB/s". At 0 ms the rate is 0, which avoids a division by zero.
    const double seconds = static_cast<double>(running_.elapsed()) / 1000.0;
    detail_->setText(progressText(done, total, seconds > 0 ? static_cast<double>(done) / seconds : 0));
    if (total == 0) {
        // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a fraction.
        bar_->setRange(0, 0);   // busy, with no end known yet
        return;
    }
    bar_->setRange(0, 1000);
    // Scaled to thousandths so that the value fits the bar's int range: 32768 of 65536 gives 500.
    bar_->setValue(static_cast<int>(done * 1000 / total));
}

void TransferProgressWindow::showCommitted()
{
    // reject() reads this flag, so it must be set before anything can close the window.
    committed_ = true;
    cancel_->setEnabled(false);
    committedNote_->show();
    // The note that has just been shown adds height, so the fixed-width window is resized to fit
    // it.
    adjustSize();
}

void TransferProgressWindow::reject()
{
    // Before the commit, Esc and the close box behave as usual and emit rejected; after it, they
    // do nothing.
    if (!committed_)
        QDialog::reject();
}

QString TransferProgressWindow::progressText(std::uint64_t done, std::uint64_t total,
                                             double bytesPerSecond)
{
    // With an unknown total (0), only the bytes done are shown, e.g. "12.5 KB，3.1 KB/s".
    const QString moved = total == 0 ? sizeText(static_cast<double>(done))
                                     : sizeText(static_cast<double>(done)) + QStringLiteral(" / ")
                                           + sizeText(static_cast<double>(total));
    return moved + QStringLiteral("，") + sizeText(bytesPerSecond) + QStringLiteral("/s");
}

StepOutcome<TransferOutcome> runTransfer(QWidget* parent, const QString& seedName, const Transfer& transfer)
{
    // shared and window live on this stack and every lambda below captures them by reference, so
    // none of those lambdas may run after this function returns.
    SharedProgress shared;
    TransferProgressWindow window(seedName, parent);
    // Cancelling only raises the flag; the transfer itself stops when its next report returns
    // false.
    QObject::connect(&window, &TransferProgressWindow::cancelRequested, [&shared] { shared.cancelled = true; });

    QTimer refresh;
    refresh.setInterval(refreshMs);
    QObject::connect(&refresh, &QTimer::timeout, [&] { window.showProgress(shared.done, shared.total); });
    // The window is the context object, so this delayed show is dropped if the window is destroyed
    // first. A transfer that ends within 500 ms never shows a window.
    QTimer::singleShot(windowDelayMs, &window, [&] {
        window.showProgress(shared.done, shared.total);
        window.adjustSize();
        centreOnScreen(&window);
        window.show();
        refresh.start();
    });

    // Runs on the transfer's thread. Returning false asks the transfer to stop.
    const TransferProgress report = [&shared](std::uint64_t done, std::uint64_t total) {
        shared.done = done;
        shared.total = total;
        return !shared.cancelled;
    };
    // Told on the transfer's thread; the window hears of it on its own. A call still queued
    // when the window has gone is dropped with it.
    const TransferCommitted committed = [&window] {
        QMetaObject::invokeMethod(&window, &TransferProgressWindow::showCommitted, Qt::QueuedConnection);
    };
    // Gives runStep the window and a lambda that raises the same cancel flag the Cancel button
    // sets.
    const StepOptions options{&window, [&shared] { shared.cancelled = true; }};
    return runStep(parent, [&] { return transfer(report, committed); }, options);
}

} // namespace farrowlind
