#pragma once

#include "core/gbk_text.h"

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace farrowlind::service {

// Recently served seed files by name. A stored seed is never replaced (uploads only take free
// names), so a name's bytes stay right; entries still expire, for a file an operator removed
// or swapped by hand. Bounded in bytes; the least recently used go first.
class SeedFileCache {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::shared_ptr<const std::string>;

    SeedFileCache(std::size_t capacityBytes, std::chrono::seconds lifetime)
        : capacity_(capacityBytes)
        , lifetime_(lifetime)
    {
    }

    Bytes find(const GbkText& name, Clock::time_point now = Clock::now());
    void keep(const GbkText& name, Bytes bytes, Clock::time_point now = Clock::now());
    // A hidden seed's file is served no more, and a restored one is read afresh.
    void forget(const GbkText& name);

private:
    struct Entry {
        GbkText name;
        Bytes bytes;
        Clock::time_point stored;
    };
    using Order = std::list<Entry>;

    void drop(Order::iterator entry);

    std::mutex mutex_;
    Order order_;   // most recently used first
    std::unordered_map<GbkText, Order::iterator> byName_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::chrono::seconds lifetime_;
};

} // namespace farrowlind::service
