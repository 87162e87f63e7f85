#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;

namespace farrowlind {

class SeedListModel;
class SeedListView;

// The find bar along the bottom of the seed list. Ctrl+F in the window opens it; as the user
// types, the list shows only the rows whose title or uploader holds the text, and the count
// beside the box says how many of the listed rows that is. While it is open, Esc closes the bar
// instead of the window, and the list shows every row again.
class FindBar : public QWidget {
    Q_OBJECT
public:
    FindBar(SeedListView* list, SeedListModel* model, QWidget* window);

    QLineEdit* box() const { return box_; }
    void open();
    void dismiss();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onTextChanged();
    void showCount();

    SeedListView* list_;
    SeedListModel* model_;
    QLineEdit* box_ = nullptr;
    QLabel* count_ = nullptr;
};

} // namespace farrowlind
