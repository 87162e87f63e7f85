/*
 * Caches the store's last known state under one mutex: noted records what a request saw, and isUp
 * answers from that record while it is fresh or while another caller probes, and otherwise runs
 * the probe outside the lock.
 */
#include "server/health_state.h"

namespace farrowlind::service {

void StoreHealth::noted(bool up, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    up_ = up;
    known_ = true;
    at_ = now;
}

bool StoreHealth::isUp(const std::function<bool()>& probe, Clock::time_point now)
{
    {
        std::lock_guard lock(mutex_);
        // A known answer is reused while it is fresh or while another caller probes, so only one
        // probe runs at a time.
        if ((known_ && now - at_ < freshFor_) || (known_ && probing_))
            return up_;
        probing_ = true;
    }
    const bool up = probe();
    std::lock_guard lock(mutex_);
    probing_ = false;
    up_ = up;
    known_ = true;
    at_ = Clock::now();
    return up;
}

} // namespace farrowlind::service
