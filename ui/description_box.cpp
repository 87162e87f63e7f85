/*
 * A plain-text box that keeps its text within maxInputBytes bytes of GBK, where each line break
 * counts as a stored CR LF. Every way of adding text (key presses, input-method commits, pastes
 * and drops) measures the room left once the selection is replaced, and lets in only the longest
 * prefix that fits, beeping when anything is cut or refused. Line breaks of any kind become '\n'
 * inside the box, and textWithCrLf turns them back into CR LF for storing.
 */
#include "ui/description_box.h"

#include "ui/gbk_codec.h"
#include "ui/gbk_validator.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>

#include <algorithm>

namespace farrowlind {
namespace {

// A line break, however it arrives, is one '\n' in the box and two bytes (CR LF) when stored.
constexpr int lineBreakBytes = 2;

QString withPlainLineBreaks(QString text)
{
    // CR LF is replaced first, so that the pair becomes one '\n' rather than two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(u'\r'), QChar(u'\n'));
    text.replace(QChar::ParagraphSeparator, QChar(u'\n'));
    text.replace(QChar::LineSeparator, QChar(u'\n'));
    return text;
}

// Bytes of one character (a surrogate pair is one); -1 when GBK cannot hold it.
int characterBytes(const QString& character)
{
    if (character == QStringLiteral("\n"))
        return lineBreakBytes;
    // validate takes its text by non-const reference, so a copy is checked.
    QString checked = character;
    int position = 0;
    if (GbkValidator::shared()->validate(checked, position) == QValidator::Invalid)
        return -1;
    return gbkByteLength(character);
}

// The text a key press would put into the box, or the empty text for keys that edit, move or
// run a shortcut instead.
QString typedText(const QKeyEvent& event)
{
    // Return and Enter give '\n', which takes two bytes, so Enter is refused when only one byte is
    // left.
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter)
        return QStringLiteral("\n");
    const QString text = event.text();
    if (text.isEmpty())
        return {};
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // Ctrl and Ctrl+Shift combinations run shortcuts, so any text they carry is not counted.
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return {};
    const QChar first = text.at(0);
    // Private-use and format characters are let through although isPrint is false; a high
    // surrogate counts only when its other half follows.
    const bool printable = first.isPrint() || first.category() == QChar::Other_PrivateUse
                           || first.category() == QChar::Other_Format
                           || (first.isHighSurrogate() && text.size() > 1);
    return printable ? text : QString();
}

} // namespace

DescriptionBox::DescriptionBox(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves the focus on rather than putting a tab into the text.
    setTabChangesFocus(true);
}

QString DescriptionBox::textWithCrLf() const
{
    // For example, "a\nb" is stored as "a\r\nb".
    return toPlainText().replace(QChar(u'\n'), QStringLiteral("\r\n"));
}

int DescriptionBox::byteCount(const QString& text)
{
    const QString plain = withPlainLineBreaks(text);
    const int bytes = gbkByteLength(plain);
    if (bytes < 0)
        return -1;
    // gbkByteLength counted each '\n' once; CR LF takes one more.
    return bytes + static_cast<int>(plain.count(QChar(u'\n'))) * (lineBreakBytes - 1);
}

QString DescriptionBox::fittingPrefix(const QString& text, int room)
{
    const QString plain = withPlainLineBreaks(text);
    int used = 0;
    qsizetype end = 0;
    // Stops at the first character GBK cannot hold or that would pass the room, so nothing after
    // that point is let in, even characters that would fit.
    while (end < plain.size()) {
        const bool pair = plain.at(end).isHighSurrogate() && end + 1 < plain.size()
                          && plain.at(end + 1).isLowSurrogate();
        const qsizetype length = pair ? 2 : 1;
        const int bytes = characterBytes(plain.mid(end, length));
        if (bytes < 0 || used + bytes > room)
            break;
        used += bytes;
        end += length;
    }
    return plain.left(end);
}

int DescriptionBox::roomAfterRemoving(int from, int removedChars, int thenFrom, int thenRemoved) const
{
    QString remaining = toPlainText();
    remaining.remove(from, removedChars);
    if (thenRemoved > 0 && thenFrom >= 0)
        remaining.remove(thenFrom, thenRemoved);
    const int used = byteCount(remaining);
    // Text that cannot be counted leaves no room, and the room never goes below zero.
    return used < 0 ? 0 : std::max(0, maxInputBytes - used);
}

int DescriptionBox::roomForCursor() const
{
    const QTextCursor cursor = textCursor();
    return roomAfterRemoving(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
}

void DescriptionBox::keyPressEvent(QKeyEvent* event)
{
    const QString typed = typedText(*event);
    // Typed text is let in whole or not at all; a key that does not fit is used up with a beep, so
    // nothing is inserted.
    if (!typed.isEmpty() && fittingPrefix(typed, roomForCursor()) != withPlainLineBreaks(typed)) {
        event->accept();
        QApplication::beep();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void DescriptionBox::inputMethodEvent(QInputMethodEvent* event)
{
    const QString commit = event->commitString();
    if (commit.isEmpty()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // The commit first takes out the selection, then the event's own replacement range.
    const QTextCursor cursor = textCursor();
    const int selectionStart = cursor.selectionStart();
    const int room = roomAfterRemoving(selectionStart, cursor.selectionEnd() - selectionStart,
                                       selectionStart + event->replacementStart(),
                                       event->replacementLength());
    const QString fitted = fittingPrefix(commit, room);
    if (fitted == withPlainLineBreaks(commit)) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // Keeps the event's preedit and attributes but carries only the commit that fits, so composing
    // can go on while the excess is dropped.
    QInputMethodEvent trimmed(event->preeditString(), event->attributes());
    trimmed.setCommitString(fitted, event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&trimmed);
    event->accept();
    QApplication::beep();
}

void DescriptionBox::insertFromMimeData(const QMimeData* source)
{
    if (!source || !source->hasText())
        return;
    const QString text = source->text();
    const QString fitted = fittingPrefix(text, roomForCursor());
    // A paste that is cut still puts in the part that fits; one that leaves nothing to insert only
    // beeps.
    if (fitted != withPlainLineBreaks(text))
        QApplication::beep();
    if (fitted.isEmpty())
        return;
    // Passes on only the plain text, so any other formats in the source are never inserted.
    QMimeData trimmed;
    trimmed.setText(fitted);
    QPlainTextEdit::insertFromMimeData(&trimmed);
}

} // namespace farrowlind
