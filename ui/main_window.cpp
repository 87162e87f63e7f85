#include "ui/main_window.h"

namespace farrowlind {

MainWindow::MainWindow(ClientSession& session, SeedFileStore& store, ContactTexts contact,
                       QWidget* parent)
    : QWidget(parent)
    , session_(session)
    , store_(store)
    , contact_(std::move(contact))
{
}

void MainWindow::setStatusText(const QString&) {}
void MainWindow::setLogInButtonVisible(bool) {}

} // namespace farrowlind
