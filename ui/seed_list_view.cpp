#include "ui/seed_list_view.h"

#include <QEvent>

namespace farrowlind {

void SeedListView::setFooter(QWidget* footer)
{
    footer_ = footer;
    footer->setParent(this);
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
    if (strip > 0) {
        const QRect rows = viewport()->geometry();
        footer_->setGeometry(rows.left(), rows.bottom() + 1, rows.width(), strip);
    }
}

bool SeedListView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == footer_
        && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        updateGeometries();
    return QTableView::eventFilter(watched, event);
}

} // namespace farrowlind
