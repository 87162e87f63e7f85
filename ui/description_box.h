#pragma once

#include "core/seed_catalogue.h"

#include <QPlainTextEdit>

namespace farrowlind {

// The upload window's multi-line description box. It takes at most `maxInputBytes` bytes of
// user input as GBK counts them, a line break counting 2 because it is stored as CR LF, and only
// characters that GBK can hold. Typing, pasting, dropping and input-method commits alike: a
// keystroke that does not fit is refused, a longer text is cut to the part that fits.
class DescriptionBox : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int maxInputBytes = static_cast<int>(SeedCatalogue::maxDescriptionBytes);

    explicit DescriptionBox(QWidget* parent = nullptr);

    // The text with its line breaks as CR LF, the form the catalogue keeps.
    QString textWithCrLf() const;
    // Bytes the text takes as GBK with CR LF line breaks; -1 when GBK cannot hold it.
    static int byteCount(const QString& text);
    // The longest beginning of `text` that GBK holds and that takes at most `room` bytes.
    static QString fittingPrefix(const QString& text, int room);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // Bytes still free once `removedChars` characters from `from` are taken out of the text, and
    // then `thenRemoved` characters from `thenFrom` of what is left.
    int roomAfterRemoving(int from, int removedChars, int thenFrom = -1, int thenRemoved = 0) const;
    int roomForCursor() const;
};

} // namespace farrowlind
