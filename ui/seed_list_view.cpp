#include "ui/seed_list_view.h"

#include <QEvent>

namespace farrowlind {

void SeedListView::setFooter(QWidget* footer)
{
    footer_ = footer;
    footer->setParent(parentWidget());
    footer->raise();
    footer->installEventFilter(this);
    updateGeometries();
}

// The table sets the viewport's margins for its headers at every layout; the footer's strip is
// added to them each time. The viewport's resize that follows lays the table out again, counting
// the rows that fit the smaller viewport.
void SeedListView::updateGeometries()
{
    QTableView::updateGeometries();
    const int strip = footer_ && !footer_->isHidden() ? footer_->sizeHint().height() : 0;
    QMargins margins = viewportMargins();
    if (margins.bottom() != strip) {
        margins.setBottom(strip);
        setViewportMargins(margins);
    }
    placeFooter();
}

// The footer lies in the parent's coordinates, so it follows the view when the view moves.
void SeedListView::moveEvent(QMoveEvent* event)
{
    QTableView::moveEvent(event);
    placeFooter();
}

void SeedListView::placeFooter()
{
    const int strip = viewportMargins().bottom();
    if (!footer_ || footer_->isHidden() || strip == 0)
        return;
    const QRect rows = viewport()->geometry().translated(pos());
    footer_->setGeometry(rows.left(), rows.bottom() + 1, rows.width(), strip);
}

bool SeedListView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == footer_
        && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        updateGeometries();
    return QTableView::eventFilter(watched, event);
}

} // namespace farrowlind
