#include "ui/register_window.h"

namespace farrowlind {

RegisterWindow::RegisterWindow(AccountService& accounts, QWidget* parent)
    : QDialog(parent)
    , accounts_(accounts)
{
}

} // namespace farrowlind
