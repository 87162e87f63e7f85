/*
 * Builds the controls of the program's windows: each factory creates the widget under parent, sets
 * its objectName and geometry and returns it for the caller to connect. addFormLabel builds on
 * addLabel and addPasswordBox on addTextBox, so every text box gets the shared GBK validator and
 * the inactive-selection palette. nameByLabel and orderTabStops work on controls that already
 * exist; gbkTexts converts the boxes' texts when a form is submitted.
 */
#include "ui/form_controls.h"

#include "ui/fonts.h"
#include "ui/gbk_codec.h"
#include "ui/gbk_validator.h"
#include "ui/user_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

namespace farrowlind {

QLabel* addLabel(QWidget* parent, const QString& name, const QString& text, QRect place,
                 Qt::Alignment alignment)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(place);
    // Without this a text beginning with markup could be rendered as rich text.
    label->setTextFormat(Qt::PlainText);   // a path or a name is shown as it is
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setWordWrap(false);
    return label;
}

QLabel* addFormLabel(QWidget* parent, const QString& name, const QString& text, QRect place)
{
    QLabel* label = addLabel(parent, name, text, place);
    label->setFont(formLabelFont());
    return label;
}

QLineEdit* addTextBox(QWidget* parent, const QString& name, QRect place)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setGeometry(place);
    // The one validator is shared by every box; the box does not own it.
    box->setValidator(GbkValidator::shared());
    hideInactiveSelection(box);
    return box;
}

QLineEdit* addPasswordBox(QWidget* parent, const QString& name, QRect place)
{
    QLineEdit* box = addTextBox(parent, name, place);
    box->setEchoMode(QLineEdit::Password);
    // The style's own mask is a dot; these boxes mask with '*' (character 42).
    box->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    return box;
}

QPushButton* addButton(QWidget* parent, const QString& name, const QString& text, QRect place)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setGeometry(place);
    // Buttons in a dialog are auto-default unless told otherwise.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

void hideInactiveSelection(QWidget* box)
{
    QPalette palette = box->palette();
    // The inactive highlight takes the plain background and text colours, so a selection left
    // behind looks unselected.
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Inactive, QPalette::Base));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Inactive, QPalette::Text));
    box->setPalette(palette);
}

void nameByLabel(QLabel* label, QWidget* control)
{
    label->setBuddy(control);
    QString name = label->text();
    // Removes one trailing ASCII or full-width colon; a label with neither keeps its whole text.
    if (name.endsWith(u':') || name.endsWith(u'：'))
        name.chop(1);
    // Set even when it equals the label's text: list views read no buddy.
    control->setAccessibleName(name);
}

void orderTabStops(std::initializer_list<QWidget*> controls)
{
    QWidget* previous = nullptr;
    for (QWidget* control : controls) {
        // The first control only becomes the previous one, so a list of zero or one controls sets
        // no order.
        if (previous)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

std::optional<std::vector<GbkText>> gbkTexts(QWidget* window,
                                             std::initializer_list<const QLineEdit*> boxes)
{
    std::vector<GbkText> texts;
    for (const QLineEdit* box : boxes) {
        // The first box that fails stops the loop: one message is shown and the later boxes are
        // not converted.
        std::optional<GbkText> text = toGbk(box->text());
        if (!text) {
            showMessage(window, QStringLiteral("输入的文字中有无法保存的字符，请改正后重试！"),
                        defaultCaption, MessageIcon::Warning);
            return std::nullopt;
        }
        texts.push_back(std::move(*text));
    }
    return texts;
}

} // namespace farrowlind
