#pragma once

#include "core/seed_file_store.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;

namespace farrowlind {

// "传输进度": the seed's name, the bytes done of the total and the rate, with a Cancel button.
class TransferProgressWindow : public QDialog {
    Q_OBJECT
public:
    TransferProgressWindow(const QString& seedName, QWidget* parent);

    void showProgress(std::uint64_t done, std::uint64_t total);
    // "12.5 KB / 64.0 KB，3.1 KB/s"; the total is left out while it is unknown (0).
    static QString progressText(std::uint64_t done, std::uint64_t total, double bytesPerSecond);

signals:
    void cancelRequested();

private:
    QLabel* detail_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QElapsedTimer running_;
};

using Transfer = std::function<TransferOutcome(const TransferProgress& progress)>;

// Runs one transfer as a background step. After about half a second a progress window appears;
// its Cancel button is the one control that takes input meanwhile. A window asked to close
// meanwhile cancels the transfer too, and closes once it has ended.
TransferOutcome runTransfer(QWidget* parent, const QString& seedName, const Transfer& transfer);

} // namespace farrowlind
