#pragma once

#include "core/connection_settings.h"
#include "core/ini_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace farrowlind::service {

// How often one sender may do one thing: requests per minute, 0 for no bound.
struct RateLimit {
    unsigned perAddress = 0;
    unsigned perAccount = 0;
};

struct ListenSettings {
    std::string address = "127.0.0.1";
    std::uint32_t port = 8443;
    std::string certFile;   // both or neither; without them only a loopback address is served
    std::string keyFile;
};

struct LimitSettings {
    std::size_t maxBodyBytes = 2 * 1024 * 1024;
    unsigned readTimeoutSeconds = 10;
    unsigned idleTimeoutSeconds = 5;
    // Threads that serve connections; a kept-alive connection holds its thread while it lasts.
    unsigned workers = 64;
    unsigned queue = 64;
    // Sets of database and store connections; a request borrows one while it runs.
    unsigned connections = 8;
    unsigned sessionIdleSeconds = 30 * 60;
    // However busy, a session ends this long after its log-in: a stolen token lapses.
    unsigned sessionMaxAgeDays = 30;
    RateLimit registration{10, 3};
    RateLimit logIn{30, 10};
    RateLimit publish{30, 20};
    RateLimit download{600, 300};
    std::vector<std::string> trustedProxies;
};

// The full listing and the change feed.
struct ListingSettings {
    // How long a plain HTTP cache may serve the full listing without asking again.
    unsigned cacheSeconds = 10;
    // How long the change log keeps a change; a client further behind lists afresh.
    unsigned changeLogHours = 7 * 24;
};

struct ServerSettings {
    ListenSettings listen;
    ListingSettings listing;
    DatabaseSettings database;
    FtpSettings ftp;
    LimitSettings limits;
};

struct ServerSettingsResult {
    ServerSettings settings;
    std::string error;   // empty when every value was sound; else the section, key and why
};

// Reads and checks every value once, at start: a bad one names its section and key.
ServerSettingsResult serverSettings(const IniFile& file);
ServerSettingsResult loadServerSettings(const std::string& path);

bool isLoopbackAddress(const std::string& address);

} // namespace farrowlind::service
