#pragma once

#include "core/db_gateway.h"
#include "core/gbk_text.h"

#include <string>

namespace farrowlind::service {

// A download named by the client's key is counted once, however often it is asked for again:
// the key and the raised count are committed together, before the file's last bytes go out.
// A retry after a reply cut short then neither counts twice nor goes uncounted.
class DownloadCounts {
public:
    static constexpr std::size_t keyBytes = 16;

    explicit DownloadCounts(DbGateway& db)
        : db_(db)
    {
    }

    // True once the key's download is counted, now or before.
    bool countOnce(const std::string& key, const GbkText& seedId);

private:
    DbGateway& db_;
};

} // namespace farrowlind::service
