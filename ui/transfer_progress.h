#pragma once

#include "core/seed_file_store.h"
#include "ui/background_step.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace farrowlind {

// "传输进度": the seed's name, the bytes done of the total and the rate, with a Cancel button.
class TransferProgressWindow : public QDialog {
    Q_OBJECT
public:
    TransferProgressWindow(const QString& seedName, QWidget* parent);

    void showProgress(std::uint64_t done, std::uint64_t total);
    // The transfer can no longer be undone: says so, and Cancel, Esc and the close box no
    // longer do anything.
    void showCommitted();
    bool committed() const { return committed_; }
    // "12.5 KB / 64.0 KB，3.1 KB/s"; the total is left out while it is unknown (0).
    static QString progressText(std::uint64_t done, std::uint64_t total, double bytesPerSecond);

    void reject() override;

signals:
    void cancelRequested();

private:
    QLabel* detail_ = nullptr;
    QLabel* committedNote_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool committed_ = false;
    QProgressBar* bar_ = nullptr;
    QElapsedTimer running_;
};

using Transfer =
    std::function<TransferOutcome(const TransferProgress& progress, const TransferCommitted& committed)>;

// Runs one transfer as a background step of `parent`'s handler. After about half a second a
// progress window appears; its Cancel button is the one control that takes input meanwhile,
// until the transfer says it can no longer be undone. A window asked to close meanwhile cancels
// the transfer too, and closes once it has ended.
StepOutcome<TransferOutcome> runTransfer(QWidget* parent, const QString& seedName, const Transfer& transfer);

} // namespace farrowlind
