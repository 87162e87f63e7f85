#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace farrowlind::service {

// A token bucket per key: up to perMinute requests at once, refilled evenly over a minute.
// Keys are whatever the caller names ("login|203.0.113.9", "publish|alice").
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // False when the key has used up its requests; a limit of 0 admits everything.
    bool admit(const std::string& key, unsigned perMinute, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point last;
    };
    // Beyond this many keys, full buckets are forgotten: a flood of addresses costs memory
    // only until the buckets refill.
    static constexpr std::size_t mostKeys = 100000;

    void forgetFull(Clock::time_point now, unsigned perMinute);

    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

} // namespace farrowlind::service
