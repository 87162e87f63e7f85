/*
 * Formats a moment as year, month and day, then the time down to its last non-zero part, with no
 * leading zeros. For example, 15:03:00 ends in 15时3分, while 00:00:07 still shows all three parts
 * as 0时0分7秒.
 */
#include "ui/clock_text.h"

namespace farrowlind {

QString clockText(const QDateTime& moment)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    QString text = QStringLiteral("%1年%2月%3日").arg(date.year()).arg(date.month()).arg(date.day());
    if (time.second() != 0)
        return text + QStringLiteral("%1时%2分%3秒").arg(time.hour()).arg(time.minute()).arg(time.second());
    if (time.minute() != 0)
        return text + QStringLiteral("%1时%2分").arg(time.hour()).arg(time.minute());
    if (time.hour() != 0)
        return text + QStringLiteral("%1时").arg(time.hour());
    return text;
}

} // namespace farrowlind
