#pragma once

#include "core/account_service.h"

#include <QDialog>

class QLineEdit;

namespace farrowlind {

// "用户注册": registers a new account; never logs anyone in. Opened modal with exec(); it has
// no parent window, so that it has its own task bar entry.
class RegisterWindow : public QDialog {
    Q_OBJECT
public:
    // `resultWindow` shows an account made while this window was being closed.
    explicit RegisterWindow(AccountService& accounts, QWidget* resultWindow = nullptr);

private slots:
    void onRegister();
    void onBack();

private:
    AccountService& accounts_;
    QWidget* resultWindow_ = nullptr;
    QLineEdit* accountBox_ = nullptr;
    QLineEdit* passwordBox_ = nullptr;
    QLineEdit* passwordAgainBox_ = nullptr;
    QLineEdit* qqBox_ = nullptr;
    QLineEdit* telBox_ = nullptr;
};

} // namespace farrowlind
