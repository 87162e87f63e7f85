#pragma once

#include <QPointer>
#include <QTableView>

namespace farrowlind {

// The seed list's table with room for a footer (the find bar): while the footer is shown it
// lies over a strip between the rows and the horizontal scroll bar, inside the list's frame, so
// that the list keeps its designed place and no row hides behind the footer.
class SeedListView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;

    // The footer becomes the view's sibling, so that the accessibility tree, which lists only
    // cells and headers below a table, still reaches it; its owner shows and hides it.
    void setFooter(QWidget* footer);

protected:
    void updateGeometries() override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeFooter();

    QPointer<QWidget> footer_;
};

} // namespace farrowlind
