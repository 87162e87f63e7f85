/*
 * Applies the service's configured limits at the edge of each request. connectionLimits copies the
 * settings into the EdgeLimits of the connection layer. admit bounds the header count, resolves
 * the client address and spends one token of the route's per-address rate. admitAccount spends one
 * token of the action's per-account rate, and enterListing holds an AddressGate place for a
 * listing. Per-address and per-account rates share one RateLimiter and are kept apart only by
 * their keys.
 */
#include "server/request_admission.h"

#include "server/client_address.h"

namespace farrowlind::service {
namespace {

// httplib adds the peer's and its own address and port to the headers it read.
constexpr std::size_t headersAddedByLibrary = 4;

} // namespace

RequestAdmission::RequestAdmission(const LimitSettings& limits)
    : limits_(limits)
    , listings_(limits.listingsPerAddress)
    , logIns_(LoginThrottle::Policy{.accountFailuresPerMinute = limits.logIn.perAccount})
{
}

EdgeLimits RequestAdmission::connectionLimits(unsigned requestsPerConnection) const
{
    EdgeLimits edge;
    edge.workers = limits_.workers;
    edge.queue = limits_.queue;
    edge.connections = limits_.openConnections;
    edge.connectionsPerAddress = limits_.connectionsPerAddress;
    edge.busyPerAddress = limits_.requestsPerAddress;
    edge.headTime = std::chrono::seconds(limits_.headSeconds);
    edge.headBytes = limits_.headBytes;
    edge.readTime = std::chrono::seconds(limits_.readTimeoutSeconds);
    edge.bodyTime = std::chrono::seconds(limits_.bodySeconds);
    // Writes are timed by the same setting as reads.
    edge.writeTime = std::chrono::seconds(limits_.readTimeoutSeconds);
    edge.lowestReplyRate = limits_.lowestReplyRate;
    edge.idleTime = std::chrono::seconds(limits_.idleTimeoutSeconds);
    edge.requestsPerConnection = requestsPerConnection;
    edge.unlimitedPeers = limits_.trustedProxies;
    return edge;
}

// download and contents share one limit. Routes with no limit of their own share limits_.other.
const RateLimit& RequestAdmission::rateOf(const std::string& route) const
{
    if (route == "register")
        return limits_.registration;
    if (route == "login")
        return limits_.logIn;
    if (route == "publish")
        return limits_.publish;
    if (route == "download" || route == "contents")
        return limits_.download;
    if (route == "thanks")
        return limits_.thanks;
    if (route == "report")
        return limits_.report;
    return limits_.other;
}

RequestAdmission::Verdict RequestAdmission::admit(const std::string& route, std::size_t headerLines,
                                                  const std::string& peer, std::string_view forwardedFor,
                                                  std::string& address)
{
    // The head's bytes were bounded as it was read; its lines are bounded here, before any use.
    if (headerLines > limits_.maxHeaders + headersAddedByLibrary)
        return Verdict::HeadTooLarge;
    address = clientAddress(peer, forwardedFor, limits_.trustedProxies);
    return rates_.admit(route + "|address|" + address, rateOf(route).perAddress) ? Verdict::Admitted
                                                                                  : Verdict::TooManyRequests;
}

bool RequestAdmission::admitAccount(Action action, const std::string& account)
{
    const auto admit = [&](const char* name, const RateLimit& limit) {
        // The "|account|" part keeps an account's key from matching an address key of the same
        // route.
        return rates_.admit(std::string(name) + "|account|" + account, limit.perAccount);
    };
    switch (action) {
    case Action::Register:
        return admit("register", limits_.registration);
    case Action::LogIn:
        return true;   // wrong passwords are counted by the throttle, never the owner's tries
    case Action::Publish:
        return admit("publish", limits_.publish);
    case Action::Download:
        return admit("download", limits_.download);
    case Action::Thanks:
        return admit("thanks", limits_.thanks);
    case Action::Report:
        return admit("report", limits_.report);
    }
    return true;
}

std::shared_ptr<void> RequestAdmission::enterListing(const std::string& address)
{
    return listings_.enter(address);
}

// Counts the listings each address holds open. A refusal returns null; otherwise the place stays
// taken for as long as the returned pointer lives.
std::shared_ptr<void> AddressGate::enter(const std::string& address)
{
    {
        std::lock_guard lock(mutex_);
        unsigned& held = held_[address];
        if (held >= most_)
            return nullptr;
        ++held;
    }
    // The pointer owns nothing, because its deleter only calls leave. The gate must therefore
    // outlive every pointer it hands out.
    return std::shared_ptr<void>(this, [this, address](void*) { leave(address); });
}

void AddressGate::leave(const std::string& address)
{
    std::lock_guard lock(mutex_);
    const auto held = held_.find(address);
    // An address whose count reaches zero is erased, so the map holds only addresses with listings
    // open.
    if (held != held_.end() && --held->second == 0)
        held_.erase(held);
}

} // namespace farrowlind::service
