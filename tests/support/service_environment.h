#pragma once

#include "core/connection_settings.h"
#include "tests/support/test_environment.h"

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace farrowlind::testing {

// The service that scripts/local_servers.sh started beside the database and FTP servers, as
// the desktop program's service mode sees it (RUN_DIR/farrowlind-service.ini).
ServiceSettings serviceSettings();
// A raw client of the same service, for requests no well-behaved client would send.
std::unique_ptr<httplib::Client> rawServiceClient();

// A service of the test's own over the same database and store: the run folder's server
// settings with some [limits] replaced, on a port of its own. Stopped when it goes.
class OwnService {
public:
    // Replaces [limits] keys, "listing.KEY" sets a key of [listing] and "drop.SECTION" leaves
    // that section out; plain drops the certificate (plain HTTP on loopback).
    explicit OwnService(const std::map<std::string, std::string>& limits, bool plain = false);
    ~OwnService();
    OwnService(const OwnService&) = delete;
    OwnService& operator=(const OwnService&) = delete;

    std::uint32_t port() const { return port_; }
    std::unique_ptr<httplib::Client> client() const;
    bool isRunning() const;
    int pid() const { return pid_; }
    // What the service has written to its standard error: its request log among it.
    std::string log() const;

private:
    ScratchFolder folder_;
    int pid_ = -1;
    std::uint32_t port_ = 0;
    bool plain_ = false;
};

// Starts the server program on a settings file and returns its exit status and what it wrote,
// for settings that must stop it at start.
struct StartFailure {
    int status = 0;
    std::string output;
};
StartFailure runServerExpectingFailure(const std::string& settingsText);

// Every session, thanks, report, moderator, lock, log entry and hidden seed gone.
void clearCommunityTables(AdminDb& admin);

// A reply's status, body and Problem code; 0 and empty when no reply came.
int statusOf(const httplib::Result& result);
std::string bodyOf(const httplib::Result& result);
std::string problemCode(const httplib::Result& result);

// Sent again while the service answers 503 `busy` (or any 503, for unavailableToo): another
// test may have restarted the database or the store under the service.
httplib::Result servedWhenFree(const std::function<httplib::Result()>& send, bool unavailableToo = false);

std::string loginBody(const std::string& account, const std::string& password);
// Registers the account through the client's service and logs in as it: the value of an
// Authorization header for that session ("Bearer ..."), or "" when either step failed.
std::string registeredBearer(httplib::Client& client, const std::string& account, const std::string& password);

} // namespace farrowlind::testing
