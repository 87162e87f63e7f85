#pragma once

#include "core/connection_settings.h"
#include "core/db_gateway.h"
#include "core/gbk_text.h"
#include "core/seed_catalogue.h"
#include "core/seed_rows.h"

namespace farrowlind {

struct SessionOpenResult {
    bool databaseConnected = false;
    SeedRows seeds;
};

// The one process-wide record of the database connection and of who is logged in. It is opened
// once per run and never re-opened: every later operation reuses this connection.
class ClientSession {
public:
    explicit ClientSession(DatabaseSettings settings)
        : settings_(std::move(settings))
    {
    }

    SessionOpenResult open();
    void close() { db.close(); }

    // The user's desktop folder ending in '/', or the empty text when there is none.
    static LocalPath desktopFolderPath();

    DbGateway db;
    bool loggedIn = false;
    GbkText userName;
    GbkText points;

private:
    DatabaseSettings settings_;
};

} // namespace farrowlind
