#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace farrowlind::service {

// What the service last learnt of the store: from the requests that used it, or from a log-in
// of the health check's own, at most once per freshFor however often health is asked.
class StoreHealth {
public:
    using Clock = std::chrono::steady_clock;
    explicit StoreHealth(Clock::duration freshFor)
        : freshFor_(freshFor)
    {
    }

    // A request just reached the store, or failed to.
    void noted(bool up, Clock::time_point now = Clock::now());
    // Whether the store is up: the last word while it is fresh; else this caller asks it with
    // probe while any other takes the last word meanwhile.
    bool isUp(const std::function<bool()>& probe, Clock::time_point now = Clock::now());

private:
    const Clock::duration freshFor_;
    std::mutex mutex_;
    bool up_ = false;
    bool known_ = false;
    bool probing_ = false;
    Clock::time_point at_;
};

} // namespace farrowlind::service
