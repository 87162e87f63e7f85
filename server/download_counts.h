#pragma once

#include "core/db_gateway.h"
#include "core/gbk_text.h"

#include <string>

namespace farrowlind::service {

// A download named by the client's key is counted once, however often it is asked for again:
// the key and the raised count are committed together, before the file's last bytes go out.
// A retry after a reply cut short then neither counts twice nor goes uncounted. A key belongs
// to one seed and one user: the same key on another seed, or from another user, is another
// download.
class DownloadCounts {
public:
    static constexpr std::size_t keyBytes = 16;

    explicit DownloadCounts(DbGateway& db)
        : db_(db)
    {
    }

    // True once the key's download of this seed by this user is counted, now or before.
    bool countOnce(const std::string& key, const GbkText& seedId, const GbkText& userName);

private:
    enum class Attempt { Counted, Refused, Again };

    // One transaction: the key recorded and the count raised under a locking read of the row,
    // so that every attempt reads the count as it stands, never an older snapshot.
    Attempt countInOneTransaction(const std::string& storedKey, const GbkText& seedId);
    Attempt rolledBack(Attempt outcome);

    DbGateway& db_;
};

} // namespace farrowlind::service
