#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace farrowlind::service {

// Wrong passwords, counted per account and sender address together, so that a stranger who
// guesses slows down only their own tries: after a few free failures each further try from that
// address for that account waits twice as long as the one before, up to a cap, and a success
// clears the count. Over all addresses an account takes a larger, refilling budget of failures,
// so that guessing from many addresses stays bounded too; an address that logged in to the
// account lately is not held to that budget, so the owner still gets in while it is spent.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    struct Policy {
        // Failures after which the next try waits firstDelay.
        unsigned freeFailures = 5;
        std::chrono::seconds firstDelay{1};
        std::chrono::seconds longestDelay{5 * 60};
        // Failures per minute for one account over all addresses, with an hour's worth at
        // once; 0 for no bound.
        unsigned accountFailuresPerMinute = 10;
        // A count of failures is forgotten this long after the last of them.
        std::chrono::seconds forgetFailuresAfter{24 * 3600};
        // An address that logged in to an account counts as the owner's this long.
        std::chrono::seconds knownAddressFor{30 * 24 * 3600};
    };

    explicit LoginThrottle(Policy policy)
        : policy_(policy)
    {
    }

    // How long a try for `account` from `address` must wait; zero when it may go ahead now.
    Clock::duration wait(const std::string& account, const std::string& address, Clock::time_point now = Clock::now());
    // A wrong password for `account` from `address`.
    void failed(const std::string& account, const std::string& address, Clock::time_point now = Clock::now());
    // The right password: the address's count for the account is cleared and it counts as the owner's.
    void succeeded(const std::string& account, const std::string& address, Clock::time_point now = Clock::now());

private:
    struct PairRecord {
        unsigned failures = 0;
        Clock::time_point lastFailure;
        Clock::time_point knownUntil;
    };
    struct Budget {
        double failures = 0;   // failures still allowed now
        Clock::time_point last;
    };
    // Beyond this many records the ones that hold nothing of weight go first; a flood of
    // addresses and names costs memory only for as long as its records matter.
    static constexpr std::size_t mostRecords = 100000;

    Clock::duration delayAfter(unsigned failures) const;
    PairRecord* pairRecord(const std::string& key, Clock::time_point now, bool make);
    Budget* accountBudget(const std::string& account, Clock::time_point now, bool make);
    void forgetStalePairs(Clock::time_point now);

    Policy policy_;
    std::mutex mutex_;
    std::unordered_map<std::string, PairRecord> pairs_;
    std::unordered_map<std::string, Budget> accounts_;
};

} // namespace farrowlind::service
