/*
 * Keeps one token bucket per key behind a single mutex. Each admit first refills the key's bucket
 * for the time since its last visit, then spends one token if a whole one is there. A new key
 * starts full.
 */
#include "server/rate_limiter.h"

#include <algorithm>

namespace farrowlind::service {

bool RateLimiter::admit(const std::string& key, unsigned perMinute, Clock::time_point now)
{
    if (perMinute == 0)
        return true;
    std::lock_guard lock(mutex_);
    if (buckets_.size() >= mostKeys)
        forgetFull(now, perMinute);
    auto [entry, added] = buckets_.try_emplace(key, Bucket{double(perMinute), now});
    Bucket& bucket = entry->second;
    const double minutes = std::chrono::duration<double>(now - bucket.last).count() / 60.0;
    // Refill runs at perMinute tokens a minute, capped at perMinute. At 60 a minute, 30 idle
    // seconds add 30 tokens.
    bucket.tokens = std::min(double(perMinute), bucket.tokens + minutes * perMinute);
    bucket.last = now;
    if (bucket.tokens < 1.0)
        return false;
    bucket.tokens -= 1.0;
    return true;
}

void RateLimiter::forgetFull(Clock::time_point now, unsigned perMinute)
{
    std::erase_if(buckets_, [&](const auto& entry) {
        const double minutes = std::chrono::duration<double>(now - entry.second.last).count() / 60.0;
        return entry.second.tokens + minutes * perMinute >= perMinute;
    });
}

} // namespace farrowlind::service
