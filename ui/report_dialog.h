#pragma once

#include "core/catalogue_access.h"

#include <QDialog>

class QComboBox;
class QLineEdit;

namespace farrowlind {

// "举报": the reason from the catalogue's short list and a few words of the user's own.
class ReportDialog : public QDialog {
    Q_OBJECT
public:
    explicit ReportDialog(QWidget* parent = nullptr);

    std::string reasonCode() const;
    QString note() const;

private:
    QComboBox* reasons_ = nullptr;
    QLineEdit* note_ = nullptr;
};

} // namespace farrowlind
