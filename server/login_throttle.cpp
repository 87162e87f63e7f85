/*
 * Holds two maps under one mutex: failure counts per account-and-address pair, and a refilling
 * failure budget per account. wait only reads records; it never creates them. failed feeds both
 * maps, and succeeded resets only the pair and marks it known. Once a map reaches mostRecords,
 * only records that have stopped mattering are erased. If none can be erased, the new record is
 * not kept.
 */
#include "server/login_throttle.h"

#include <algorithm>
#include <cstdint>

namespace farrowlind::service {
namespace {

// Both parts with the account's length first: no account and address run together alike.
std::string pairKey(const std::string& account, const std::string& address)
{
    // For example, account "ab" with address "c" gives "2:abc", while account "a" with address
    // "bc" gives "1:abc".
    return std::to_string(account.size()) + ':' + account + address;
}

} // namespace

LoginThrottle::Clock::duration LoginThrottle::delayAfter(unsigned failures) const
{
    if (failures < policy_.freeFailures)
        return Clock::duration::zero();
    // With the defaults, 5 failures give 1 s, 6 give 2 s and 8 give 8 s, while 14 would give 512 s
    // and is capped at 300 s; the cap of 30 keeps the shift and product within a 64-bit count.
    const unsigned doublings = std::min(failures - policy_.freeFailures, 30u);
    const auto delay = policy_.firstDelay * (std::int64_t{1} << doublings);
    return std::min<Clock::duration>(delay, policy_.longestDelay);
}

LoginThrottle::PairRecord* LoginThrottle::pairRecord(const std::string& key, Clock::time_point now, bool make)
{
    auto found = pairs_.find(key);
    if (found == pairs_.end()) {
        if (!make)
            return nullptr;
        if (pairs_.size() >= mostRecords)
            forgetStalePairs(now);
        // Still full of records that matter: this pair goes uncounted, and its account's
        // budget still bounds the guessing.
        if (pairs_.size() >= mostRecords)
            return nullptr;
        found = pairs_.try_emplace(key).first;
    }
    PairRecord& record = found->second;
    // Old counts are cleared lazily, when the record is next looked up.
    if (record.failures > 0 && now - record.lastFailure >= policy_.forgetFailuresAfter)
        record.failures = 0;
    return &record;
}

LoginThrottle::Budget* LoginThrottle::accountBudget(const std::string& account, Clock::time_point now, bool make)
{
    // A rate of 0 means no budget exists, which also keeps wait from dividing by zero.
    if (policy_.accountFailuresPerMinute == 0)
        return nullptr;
    const double perMinute = policy_.accountFailuresPerMinute;
    // The budget holds an hour's worth of failures, so the default of 10 per minute gives 600.
    const double most = 60 * perMinute;
    const auto refilled = [&](const Budget& budget) {
        // If now is earlier than last, the elapsed time counts as zero. For example, an empty
        // budget at 10 per minute holds 5 failures after 30 s.
        const double minutes = std::chrono::duration<double>(std::max(now - budget.last, Clock::duration::zero())).count() / 60.0;
        return std::min(most, budget.failures + minutes * perMinute);
    };
    auto found = accounts_.find(account);
    if (found == accounts_.end()) {
        if (!make)
            return nullptr;
        // A full budget says nothing a missing one does not.
        if (accounts_.size() >= mostRecords)
            std::erase_if(accounts_, [&](const auto& entry) { return refilled(entry.second) >= most; });
        if (accounts_.size() >= mostRecords)
            return nullptr;
        found = accounts_.try_emplace(account, Budget{most, now}).first;
    }
    Budget& budget = found->second;
    budget.failures = refilled(budget);
    // last never moves back, so a call with an earlier now cannot refill the same time twice.
    budget.last = std::max(budget.last, now);
    return &budget;
}

void LoginThrottle::forgetStalePairs(Clock::time_point now)
{
    std::erase_if(pairs_, [&](const auto& entry) {
        const PairRecord& record = entry.second;
        // A pair is kept while its failures still count or while its address is still known.
        const bool counting = record.failures > 0 && now - record.lastFailure < policy_.forgetFailuresAfter;
        return !counting && record.knownUntil <= now;
    });
}

LoginThrottle::Clock::duration LoginThrottle::wait(const std::string& account, const std::string& address,
                                                   Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    const PairRecord* pair = pairRecord(pairKey(account, address), now, false);
    if (pair) {
        const Clock::time_point allowed = pair->lastFailure + delayAfter(pair->failures);
        if (now < allowed)
            return allowed - now;
        // A known address skips the account budget entirely.
        if (pair->knownUntil > now)
            return Clock::duration::zero();
    }
    const Budget* budget = accountBudget(account, now, false);
    if (budget && budget->failures < 1.0) {
        // The wait is the time to refill to one failure. For example, 0.5 left at 10 per minute
        // means 0.05 min, which is 3 s.
        const double minutes = (1.0 - budget->failures) / policy_.accountFailuresPerMinute;
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60.0));
    }
    return Clock::duration::zero();
}

void LoginThrottle::failed(const std::string& account, const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // If the pair table is full, the pair goes uncounted but the account budget is still drained,
    // never below zero.
    if (PairRecord* pair = pairRecord(pairKey(account, address), now, true)) {
        ++pair->failures;
        pair->lastFailure = now;
    }
    if (Budget* budget = accountBudget(account, now, true))
        budget->failures = std::max(0.0, budget->failures - 1.0);
}

void LoginThrottle::succeeded(const std::string& account, const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // A success leaves the account budget as it is.
    if (PairRecord* pair = pairRecord(pairKey(account, address), now, true)) {
        pair->failures = 0;
        pair->knownUntil = now + policy_.knownAddressFor;
    }
}

} // namespace farrowlind::service
