#pragma once

#include "core/account_service.h"

#include <QDialog>

class QLineEdit;

namespace farrowlind {

// "用户注册": registers a new account; never logs anyone in. Opened modal with exec().
class RegisterWindow : public QDialog {
    Q_OBJECT
public:
    explicit RegisterWindow(AccountService& accounts, QWidget* parent = nullptr);

private slots:
    void onRegister();
    void onBack();

private:
    AccountService& accounts_;
    QLineEdit* accountBox_ = nullptr;
    QLineEdit* passwordBox_ = nullptr;
    QLineEdit* passwordAgainBox_ = nullptr;
    QLineEdit* qqBox_ = nullptr;
    QLineEdit* telBox_ = nullptr;
};

} // namespace farrowlind
