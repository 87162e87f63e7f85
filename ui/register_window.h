#pragma once

#include <QDialog>

#include "core/account_service.h"

namespace farrowlind {

// "用户注册": registers a new account; never logs anyone in. Opened modal with exec().
class RegisterWindow : public QDialog {
    Q_OBJECT
public:
    explicit RegisterWindow(AccountService& accounts, QWidget* parent = nullptr);

private:
    AccountService& accounts_;
};

} // namespace farrowlind
