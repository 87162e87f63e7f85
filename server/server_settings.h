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
    // The longest wait for a client's next bytes, either way; a reply must also average
    // lowestReplyRate bytes a second beyond that.
    unsigned readTimeoutSeconds = 10;
    std::size_t lowestReplyRate = 4096;
    unsigned bodySeconds = 60;
    // A kept-alive connection waits this long for its next request, on no worker.
    unsigned idleTimeoutSeconds = 5;
    // The TLS handshake and the request's line and headers: time, bytes and header lines.
    unsigned headSeconds = 10;
    std::size_t headBytes = 32 * 1024;
    unsigned maxHeaders = 64;
    // Threads that serve requests, and requests that may wait for one.
    unsigned workers = 64;
    unsigned queue = 256;
    unsigned openConnections = 4096;
    unsigned connectionsPerAddress = 32;
    unsigned requestsPerAddress = 8;   // served at once
    unsigned listingsPerAddress = 2;   // full listings sent at once
    // Sets of database and store connections; a request borrows one while it runs.
    unsigned connections = 8;
    unsigned sessionIdleSeconds = 30 * 60;
    // However busy, a session ends this long after its log-in: a stolen token lapses.
    unsigned sessionMaxAgeDays = 30;
    RateLimit registration{10, 3};
    RateLimit logIn{30, 10};
    RateLimit publish{30, 20};
    RateLimit download{600, 300};
    RateLimit thanks{120, 60};
    RateLimit report{30, 10};
    RateLimit other{1200, 0};   // every other route, health and metrics among them
    std::vector<std::string> trustedProxies;
};

// The full listing and the change feed.
struct ListingSettings {
    // How long a plain HTTP cache may serve the full listing without asking again.
    unsigned cacheSeconds = 10;
    // How long the change log keeps a change; a client further behind lists afresh.
    unsigned changeLogHours = 7 * 24;
};

// The web catalogue's pages: the folder they are read from at start. The source tree's web/
// unless the settings name the installed copy.
struct WebSettings {
    std::string folder = FARROWLIND_WEB_FOLDER;
};

struct ServerSettings {
    ListenSettings listen;
    WebSettings web;
    ListingSettings listing;
    DatabaseSettings database;
    FtpSettings ftp;
    // The store with the service's own account, which alone may move a hidden seed's file; host,
    // port and TLS are [ftp]'s. None without a [hidden_store] section: hiding is then refused.
    std::optional<FtpSettings> hiddenStore;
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
