#pragma once

#include "server/server_settings.h"

#include <cstdio>
#include <string>
#include <vector>

namespace farrowlind::service {

// A database account as the server names it: 'user'@'host'.
struct AccountName {
    std::string user;
    std::string host;
};

// What the move needs beside the service's own settings. It comes from a file of its own that
// only the operator can read, so that the running service never holds an administrator's
// password: [administrator] user, password, socket (a local socket: root needs no password
// there), host, port; [migrate] service_host (where the service connects from) and
// shared_accounts (the accounts that direct-mode clients share, narrowed before anything else).
struct MigrationSettings {
    std::string adminUser;
    std::string adminPassword;
    std::string adminSocket;
    std::string adminHost;   // empty: the first of the service's [database] hosts
    std::uint32_t adminPort = 0;
    std::string serviceHost;
    std::vector<AccountName> sharedAccounts;
};

struct MigrationSettingsResult {
    MigrationSettings settings;
    std::string error;   // empty when sound; else the file, section and key and why
};

MigrationSettingsResult loadMigrationSettings(const std::string& path);

// Brings a catalogue of the direct mode, or a new one, to what the service needs, as the kit in
// deploy/ sets it up: the shared accounts narrowed to the direct mode's grants first, then the
// tables and the UNIQUE key on account names, the contact numbers moved, the rules, the
// service's tables, the change feed and the service's account. It checks first and changes
// nothing where the data stops it (names held by several accounts are listed); a catalogue
// already moved is left as it is. Says what it does on `out`; 0 when done, 1 when refused.
int migrateCatalogue(const ServerSettings& service, const MigrationSettings& migration, std::FILE* out);

} // namespace farrowlind::service
