#pragma once

#include "core/catalogue_access.h"
#include "ui/status_display.h"

#include <QDialog>

class QLineEdit;

namespace farrowlind {

// "客户端登录": logs a user in and greets them in the main window. Opened modal with exec();
// it has no parent window, so that it has its own task bar entry.
class LoginWindow : public QDialog {
    Q_OBJECT
public:
    LoginWindow(CatalogueAccess& access, StatusDisplay& mainWindow);

private slots:
    void onLogIn();
    void onOpenRegistration();

private:
    void greet();

    CatalogueAccess& access_;
    StatusDisplay& mainWindow_;
    QLineEdit* accountBox_ = nullptr;
    QLineEdit* passwordBox_ = nullptr;
};

} // namespace farrowlind
