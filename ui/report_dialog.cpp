/*
 * Builds a small form for filing a report: a reason chosen from the fixed reportReasons list and
 * an optional note limited to what GBK can hold. The caller runs the dialog and, once it is
 * accepted, reads the chosen reason's code and the note through the two getters.
 */
#include "ui/report_dialog.h"

#include "ui/gbk_validator.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace farrowlind {

ReportDialog::ReportDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("举报"));
    setWindowTitle(QStringLiteral("举报"));
    auto* layout = new QFormLayout(this);
    reasons_ = new QComboBox(this);
    reasons_->setObjectName(QStringLiteral("举报原因"));
    // Each item shows the reason's label and keeps its code as item data, so reasonCode returns
    // the code whatever text is displayed.
    for (const ReportReason& reason : reportReasons)
        reasons_->addItem(QString::fromUtf8(reason.label), QString::fromLatin1(reason.code));
    auto* reasonLabel = new QLabel(QStringLiteral("原因："), this);
    reasonLabel->setBuddy(reasons_);
    layout->addRow(reasonLabel, reasons_);
    note_ = new QLineEdit(this);
    note_->setObjectName(QStringLiteral("补充说明"));
    // As every text box: what GBK cannot hold is never typed in, so the note reaches the catalogue whole.
    note_->setValidator(GbkValidator::shared());
    // The catalogue keeps this many GBK bytes; a character is at most two.
    note_->setMaxLength(static_cast<int>(longestReportNote / 2));
    auto* noteLabel = new QLabel(QStringLiteral("补充说明（可不填）："), this);
    noteLabel->setBuddy(note_);
    layout->addRow(noteLabel, note_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("按钮"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("提交举报"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("提交举报"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    layout->addRow(buttons);
    // OK accepts and Cancel rejects; neither checks the note, which may be left empty.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

std::string ReportDialog::reasonCode() const
{
    // The code goes in as Latin-1 and comes out as UTF-8, so an ASCII code comes back byte for
    // byte; with no items the current data is invalid and the result is an empty string.
    return reasons_->currentData().toString().toStdString();
}

QString ReportDialog::note() const
{
    return note_->text();
}

} // namespace farrowlind
