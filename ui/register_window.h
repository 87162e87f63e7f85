#pragma once

#include "core/catalogue_access.h"

#include <QDialog>

class QLineEdit;

namespace farrowlind {

// "用户注册": registers a new account; never logs anyone in. Opened modal with exec(); it has
// no parent window, so that it has its own task bar entry.
class RegisterWindow : public QDialog {
    Q_OBJECT
public:
    // `resultWindow` shows an account made while this window was being closed.
    explicit RegisterWindow(CatalogueAccess& access, QWidget* resultWindow = nullptr);

private slots:
    void onRegister();
    void onBack();

private:
    CatalogueAccess& access_;
    QWidget* resultWindow_ = nullptr;
    QLineEdit* accountBox_ = nullptr;
    QLineEdit* passwordBox_ = nullptr;
    QLineEdit* passwordAgainBox_ = nullptr;
    QLineEdit* qqBox_ = nullptr;
    QLineEdit* telBox_ = nullptr;
};

} // namespace farrowlind
