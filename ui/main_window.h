#pragma once

#include "core/catalogue_access.h"
#include "ui/app_settings.h"
#include "ui/status_display.h"

#include <QString>
#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;

namespace farrowlind {

class FindBar;
class SeedListModel;

// "FarrowlindV1.0": the seed list, the download road, and the doors to the other windows.
class MainWindow : public QWidget, public StatusDisplay {
    Q_OBJECT
public:
    MainWindow(CatalogueAccess& access, ContactTexts contact, QWidget* parent = nullptr);
    ~MainWindow() override;

    void setStatusText(const QString& text) override;
    void setLogInButtonVisible(bool visible) override;
    QWidget* resultWindow() override { return this; }

signals:
    // The start sequence has ended: the list is filled and the store's warning, if any, shown.
    void started();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildSeedList(QWidget* page);
    void buildFileMenu();
    void placeOnPage(QWidget* control, const QRect& designed);
    void placePageControls();

    void onCreated();
    void onWillBeDestroyed();
    void onClockTick();
    void onTabChanged();
    void onListRightButtonDown(const QPoint& position);
    void onListMenuKey();
    void popUpFileMenu(const QPoint& globalPosition);
    void onDownload();
    void onShowDetails();
    void onHide();
    void onPlayItem();
    void onHelpItem();
    void onRefresh();
    void onLogInButton();
    void onLogOutButton();
    void onPlayButton();
    void onReportButton();
    void onThanksItem();
    void onUserItem();
    void onUploadButton();

    void fillList(SeedRows seeds);
    // After a step: its link problem shown, if any, and a log-in that has lapsed shown as gone.
    // True when a problem was shown.
    bool showProblemOf(QWidget* over);
    void showLoggedOut();
    int selectedRow() const;
    QString helpText() const;
    QString reportText() const;

    CatalogueAccess& access_;
    ContactTexts contact_;

    QPushButton* logInButton_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QWidget* seedPage_ = nullptr;
    QTableView* seedList_ = nullptr;
    SeedListModel* seedModel_ = nullptr;
    FindBar* findBar_ = nullptr;
    QLabel* clockLabel_ = nullptr;
    QTimer* clock_ = nullptr;
    QMenu* fileMenu_ = nullptr;

    // The save dialog's state: the folder it first opens in, and the last confirmed path.
    QString saveFolder_;
    QString lastSavePath_;

    bool startQueued_ = false;
    bool destroyed_ = false;
};

} // namespace farrowlind
