#pragma once

#include <QWidget>

#include "core/client_session.h"
#include "core/seed_file_store.h"
#include "ui/app_settings.h"
#include "ui/status_display.h"

namespace farrowlind {

// "FarrowlindV1.0": the seed list, the download road, and the doors to the other windows.
class MainWindow : public QWidget, public StatusDisplay {
    Q_OBJECT
public:
    MainWindow(ClientSession& session, SeedFileStore& store, ContactTexts contact,
               QWidget* parent = nullptr);

    void setStatusText(const QString& text) override;
    void setLogInButtonVisible(bool visible) override;

private:
    ClientSession& session_;
    SeedFileStore& store_;
    ContactTexts contact_;
};

} // namespace farrowlind
