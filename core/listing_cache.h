#pragma once

#include "core/gbk_text.h"
#include "core/seed_rows.h"

#include <cstdint>
#include <optional>
#include <string>

namespace farrowlind {

// A listing as the service gave it, and where it stands in the service's change feed.
struct KeptListing {
    SeedRows rows;
    std::uint64_t sequence = 0;
    std::string feed;
};

// The last listing of one service, kept between runs in one file of the user's cache folder:
// the row store's own bytes behind a short head, with a checksum over all of it.
class ListingCache {
public:
    // Bumped whenever the file's layout or the row store's changes: an older file is dropped.
    static constexpr std::uint32_t formatVersion = 2;

    // The file for the service at `address`, in `folder` (made owner-only when saving).
    ListingCache(LocalPath folder, std::string address);

    // $XDG_CACHE_HOME/farrowlind, else $HOME/.cache/farrowlind; empty without either.
    static LocalPath defaultFolder();

    // The kept listing; nothing when there is none. A file that is damaged, of another
    // version or of another address, not a plain file, or one that another user owns or may
    // write is removed. Nothing is read from a folder that another user owns or may write.
    std::optional<KeptListing> load() const;
    // Replaces the file whole: a run that stops half-way leaves the old one or none.
    bool save(const SeedRows& rows, std::uint64_t sequence, const std::string& feed) const;
    void drop() const;

    const LocalPath& path() const { return path_; }

private:
    LocalPath folder_;
    std::string address_;
    LocalPath path_;
};

} // namespace farrowlind
