#pragma once

#include "core/catalogue_access.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;

namespace farrowlind {

// "用户信息": an account's page as the catalogue shows it to everyone: name, points, when it was
// made, its totals and its seeds newest first, a page at a time. A seed opens its details.
class UserWindow : public QDialog {
    Q_OBJECT
public:
    UserWindow(CatalogueAccess& access, GbkText userName, QWidget* parent = nullptr);

    // Reads the first page; false (with the reason shown) when there is none to show.
    bool load();

private:
    void showPage(const UserPage& page);
    void onNextPage();
    void onOpenSeed(int row);

    CatalogueAccess& access_;
    GbkText userName_;
    std::string next_;
    QLabel* nameLabel_ = nullptr;
    QLabel* pointsLabel_ = nullptr;
    QLabel* createdLabel_ = nullptr;
    QLabel* totalsLabel_ = nullptr;
    QTableWidget* seeds_ = nullptr;
    QPushButton* nextButton_ = nullptr;
};

} // namespace farrowlind
