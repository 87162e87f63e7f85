#include "ui/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace farrowlind {
namespace {

QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2e, 0xa0, 0x43));
    painter.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.2, s * 0.2);

    QPen pen(Qt::white, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    for (const qreal top : {0.24, 0.46}) {
        QPainterPath chevron;
        chevron.moveTo(s * 0.26, s * top);
        chevron.lineTo(s * 0.5, s * (top + 0.24));
        chevron.lineTo(s * 0.74, s * top);
        painter.drawPath(chevron);
    }
    return pixmap;
}

} // namespace

QIcon appIcon()
{
    static const QIcon icon = [] {
        QIcon drawn;
        drawn.addPixmap(drawIcon(48));
        drawn.addPixmap(drawIcon(32));
        return drawn;
    }();
    return icon;
}

} // namespace farrowlind
