#pragma once

#include "core/gbk_text.h"

#include <QRect>
#include <QString>

#include <initializer_list>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace farrowlind {

// The controls of the program's windows, built alike: each carries its design name as
// objectName and sits at its designed place.

// One line of plain text (never markup), vertically centred, cut off at the label's edges.
QLabel* addLabel(QWidget* parent, const QString& name, const QString& text, QRect place,
                 Qt::Alignment alignment = Qt::AlignLeft);
// The same in the form labels' bold 14-pixel "宋体".
QLabel* addFormLabel(QWidget* parent, const QString& name, const QString& text, QRect place);
// A single-line box that takes only what GBK can hold and hides its selection without focus.
QLineEdit* addTextBox(QWidget* parent, const QString& name, QRect place);
// The same, showing "*" for every character.
QLineEdit* addPasswordBox(QWidget* parent, const QString& name, QRect place);
// A push button that is never the default, so that Enter means nothing by itself.
QPushButton* addButton(QWidget* parent, const QString& name, const QString& text, QRect place);

// Text boxes show no selection once they lose the focus.
void hideInactiveSelection(QWidget* box);

// Makes `label` name `control` for screen readers: the label becomes its buddy, and the
// control's accessible name is the label's text without a trailing colon.
void nameByLabel(QLabel* label, QWidget* control);

// Tab moves through `controls` in the order given, whatever the order they were made in.
void orderTabStops(std::initializer_list<QWidget*> controls);

// The boxes' texts as GBK, exactly as typed and in order; nullopt, after telling the user, when
// one of them holds a character that GBK cannot (the validator lets none be typed, but a text
// may arrive by other means).
std::optional<std::vector<GbkText>> gbkTexts(QWidget* window,
                                             std::initializer_list<const QLineEdit*> boxes);

} // namespace farrowlind
