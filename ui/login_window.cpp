#include "ui/login_window.h"

namespace farrowlind {

LoginWindow::LoginWindow(AccountService& accounts, ClientSession& session,
                         StatusDisplay& mainWindow, QWidget* parent)
    : QDialog(parent)
    , accounts_(accounts)
    , session_(session)
    , mainWindow_(mainWindow)
{
}

} // namespace farrowlind
