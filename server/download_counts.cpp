#include "server/download_counts.h"

#include "core/seed_catalogue.h"

#include <sodium.h>

namespace farrowlind::service {
namespace {

// A replicated database refuses one of two transactions that raised the same count at once;
// the refused one reads the count again.
constexpr int mostAttempts = 3;

std::string hexLiteral(const std::string& bytes)
{
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());
    hex.pop_back();
    return "X'" + hex + "'";
}

} // namespace

bool DownloadCounts::countOnce(const std::string& key, const GbkText& seedId)
{
    // Keys are kept a day: far longer than any client goes on retrying.
    db_.execute("DELETE FROM `dunmerecat`.`service_download` WHERE `created` < NOW() - INTERVAL 1 DAY");
    for (int attempt = 0; attempt < mostAttempts; ++attempt) {
        if (!db_.execute("START TRANSACTION"))
            continue;
        const bool recorded = db_.execute("INSERT IGNORE INTO `dunmerecat`.`service_download` (`request_id`) VALUES ("
                                          + hexLiteral(key) + ")");
        if (recorded && db_.affectedRows() == 0) {
            db_.execute("ROLLBACK");
            return true;   // counted by an earlier attempt
        }
        if (recorded && SeedCatalogue(db_).countDownload(seedId) && db_.execute("COMMIT"))
            return true;
        db_.execute("ROLLBACK");
    }
    return false;
}

} // namespace farrowlind::service
