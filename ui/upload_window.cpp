#include "ui/upload_window.h"

namespace farrowlind {

UploadWindow::UploadWindow(ClientSession& session, SeedFileStore& store, QWidget* parent)
    : QDialog(parent)
    , session_(session)
    , store_(store)
{
}

} // namespace farrowlind
