#pragma once

#include "server/connection_edge.h"
#include "server/login_throttle.h"
#include "server/rate_limiter.h"
#include "server/server_settings.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace farrowlind::service {

// How many of one thing an address may hold at once (full listings being sent, say).
class AddressGate {
public:
    explicit AddressGate(unsigned most)
        : most_(most)
    {
    }
    // A pass held while the thing lasts; null when the address already holds its most.
    std::shared_ptr<void> enter(const std::string& address);

private:
    void leave(const std::string& address);

    const unsigned most_;
    std::mutex mutex_;
    std::map<std::string, unsigned> held_;
};

// What a request may do, once its head is read and before any handler runs: its header lines,
// its route's rate per client address, its account's rate, the log-ins an account and address
// may try, and the full listings an address may take at once. With the connection edge (time,
// bytes and connections per peer, whose limits it derives as well) it holds every limit of the
// [limits] section.
class RequestAdmission {
public:
    enum class Action { Register, LogIn, Publish, Download, Thanks, Report };
    enum class Verdict { Admitted, HeadTooLarge, TooManyRequests };

    explicit RequestAdmission(const LimitSettings& limits);

    // The connection edge's share of the limits; requestsPerConnection as the caller serves them.
    EdgeLimits connectionLimits(unsigned requestsPerConnection) const;

    // The request of `route` from `peer`; address is set to the client's address as the rates
    // count it (X-Forwarded-For only from a trusted proxy).
    Verdict admit(const std::string& route, std::size_t headerLines, const std::string& peer,
                  std::string_view forwardedFor, std::string& address);
    // The account's own rate for the action (for log-ins: the throttle below instead).
    bool admitAccount(Action action, const std::string& account);
    // A pass for one full listing, held while it is sent; null when the address holds its most.
    std::shared_ptr<void> enterListing(const std::string& address);
    LoginThrottle& logIns() { return logIns_; }

private:
    const RateLimit& rateOf(const std::string& route) const;

    const LimitSettings& limits_;
    RateLimiter rates_;
    AddressGate listings_;
    LoginThrottle logIns_;
};

} // namespace farrowlind::service
