/*
 * A least-recently-used cache of seed file bytes. It keeps a list in recency order and a map from
 * name to list node, both under one mutex, and used_ sums the bytes held. find drops expired
 * entries and moves hits to the front, keep trims from the back until the total fits the capacity,
 * and drop keeps the list, the map and used_ in step.
 */
#include "server/seed_file_cache.h"

namespace farrowlind::service {

SeedFileCache::Bytes SeedFileCache::find(const GbkText& name, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    const auto found = byName_.find(name);
    if (found == byName_.end())
        return nullptr;
    // Expiry is checked only on lookup, so an expired entry stays until it is found, replaced or
    // pushed out.
    if (now - found->second->stored > lifetime_) {
        drop(found->second);
        return nullptr;
    }
    // splice moves the node without invalidating the iterators stored in byName_.
    order_.splice(order_.begin(), order_, found->second);
    return found->second->bytes;
}

void SeedFileCache::keep(const GbkText& name, Bytes bytes, Clock::time_point now)
{
    // For example, with a capacity of 64 MiB any file over 16 MiB is never cached.
    if (!bytes || bytes->size() > capacity_ / 4)
        return;   // one large file must not push out everything else
    std::lock_guard lock(mutex_);
    // An older entry for the name is dropped first so its bytes are not counted twice in used_.
    if (const auto found = byName_.find(name); found != byName_.end())
        drop(found->second);
    used_ += bytes->size();
    order_.push_front(Entry{name, std::move(bytes), now});
    byName_[name] = order_.begin();
    while (used_ > capacity_ && !order_.empty())
        drop(std::prev(order_.end()));
}

void SeedFileCache::forget(const GbkText& name)
{
    std::lock_guard lock(mutex_);
    const auto found = byName_.find(name);
    if (found != byName_.end())
        drop(found->second);
}

void SeedFileCache::drop(Order::iterator entry)
{
    used_ -= entry->bytes->size();
    // The map entry is erased before the list node, because the name used as its key lives in that
    // node.
    byName_.erase(entry->name);
    order_.erase(entry);
}

} // namespace farrowlind::service
