#pragma once

#include <QDialog>

#include "core/client_session.h"
#include "core/seed_file_store.h"

namespace farrowlind {

// "种子上传": puts a seed file on the store and publishes its catalogue row. Opened modal with
// exec(), only while a user is logged in.
class UploadWindow : public QDialog {
    Q_OBJECT
public:
    UploadWindow(ClientSession& session, SeedFileStore& store, QWidget* parent = nullptr);

private:
    ClientSession& session_;
    SeedFileStore& store_;
};

} // namespace farrowlind
