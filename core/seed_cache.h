#pragma once

#include "core/gbk_text.h"

#include <optional>
#include <string>

namespace farrowlind {

// The seed files fetched to show their contents, kept in the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache) so that a seed is fetched once. A seed is known by its stored
// name and its listed size: the store never replaces a stored seed, and a row naming the same
// file with another size gets its own entry. Fetching into it is no download: no count changes.
class SeedCache {
public:
    // The folder the entries live in; the empty text when there is no home to put it in.
    explicit SeedCache(LocalPath folder)
        : folder_(std::move(folder))
    {
    }
    static SeedCache fromEnvironment();

    const LocalPath& folder() const { return folder_; }
    // Where the seed's entry lives; its name is a hash of the key, so that no stored name, however
    // hostile, leads out of the folder. Empty when there is no folder.
    LocalPath entryPath(const GbkText& storedName, const GbkText& listedSize) const;
    // Makes the folder (only the user may read it); false when it cannot be made.
    bool prepare() const;
    // The entry's bytes, at most maxBytes of them; nullopt when there is none or it is larger.
    std::optional<std::string> read(const GbkText& storedName, const GbkText& listedSize,
                                    std::size_t maxBytes) const;

private:
    LocalPath folder_;
};

} // namespace farrowlind
