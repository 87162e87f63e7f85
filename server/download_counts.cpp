#include "server/download_counts.h"

#include "core/hex_text.h"
#include "core/seed_catalogue.h"

namespace farrowlind::service {
namespace {

// A replicated database refuses one of two transactions that raised the same count at once;
// the refused one reads the count again.
constexpr int mostAttempts = 3;

} // namespace

bool DownloadCounts::countOnce(const std::string& key, const GbkText& seedId)
{
    // Keys are kept a day: far longer than any client goes on retrying.
    db_.execute("DELETE FROM `dunmerecat`.`service_download` WHERE `created` < NOW() - INTERVAL 1 DAY");
    for (int attempt = 0; attempt < mostAttempts; ++attempt) {
        if (!db_.execute("START TRANSACTION"))
            continue;
        const bool recorded = db_.execute("INSERT IGNORE INTO `dunmerecat`.`service_download` (`request_id`) VALUES ("
                                          + sqlHexLiteral(key) + ")");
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
