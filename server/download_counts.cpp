#include "server/download_counts.h"

#include "core/hex_text.h"
#include "core/seed_catalogue.h"

#include <sodium.h>

#include <string>

namespace farrowlind::service {
namespace {

// A replicated database refuses one of two transactions that raised the same count at once,
// and a lock wait may end in a deadlock: the refused attempt starts over in a fresh transaction.
constexpr int mostAttempts = 5;

// The stored form of a key binds the seed and the user to it; the seed's ID is digits alone, so
// the separator cannot be confused with any of its bytes.
std::string storedKeyOf(const std::string& key, const GbkText& seedId, const GbkText& userName)
{
    const std::string bound = key + seedId + '\0' + userName;
    std::string stored(DownloadCounts::keyBytes, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(stored.data()), stored.size(),
                       reinterpret_cast<const unsigned char*>(bound.data()), bound.size(), nullptr, 0);
    return stored;
}

} // namespace

bool DownloadCounts::countOnce(const std::string& key, const GbkText& seedId, const GbkText& userName)
{
    // Keys are kept a day: far longer than any client goes on retrying.
    db_.execute("DELETE FROM `dunmerecat`.`service_download` WHERE `created` < NOW() - INTERVAL 1 DAY");
    const std::string storedKey = storedKeyOf(key, seedId, userName);
    for (int attempt = 0; attempt < mostAttempts; ++attempt) {
        switch (countInOneTransaction(storedKey, seedId)) {
        case Attempt::Counted:
            return true;
        case Attempt::Refused:
            return false;
        case Attempt::Again:
            break;
        }
    }
    return false;
}

DownloadCounts::Attempt DownloadCounts::countInOneTransaction(const std::string& storedKey, const GbkText& seedId)
{
    if (!db_.execute("START TRANSACTION"))
        return Attempt::Again;
    if (!db_.execute("INSERT IGNORE INTO `dunmerecat`.`service_download` (`request_id`) VALUES ("
                     + sqlHexLiteral(storedKey) + ")"))
        return rolledBack(Attempt::Again);
    if (db_.affectedRows() == 0)
        return rolledBack(Attempt::Counted);   // counted by an earlier attempt
    if (!db_.execute("SELECT `donlowd` FROM `dunmerecat`.`sql_new` WHERE `ID` = '" + escapeSqlText(seedId)
                     + "' FOR UPDATE"))
        return rolledBack(Attempt::Again);
    ResultCursor cursor = db_.storeResult();
    if (!cursor.isPresent())
        return rolledBack(Attempt::Again);
    if (cursor.rowCount() == 0)
        return rolledBack(Attempt::Refused);   // the seed is gone
    GbkText count;
    cursor.readField("donlowd", count);
    cursor.freeResult();
    const GbkText raised = std::to_string(SeedCatalogue::parseDownloadCount(count) + 1);
    // A count at the 32-bit limit reads as the limit and stays as it stands.
    if (raised != count
        && !db_.execute("UPDATE `dunmerecat`.`sql_new` SET `donlowd` = '" + raised + "' WHERE `ID` = '"
                        + escapeSqlText(seedId) + "'"))
        return rolledBack(Attempt::Again);
    if (!db_.execute("COMMIT"))
        return rolledBack(Attempt::Again);
    return Attempt::Counted;
}

DownloadCounts::Attempt DownloadCounts::rolledBack(Attempt outcome)
{
    db_.execute("ROLLBACK");
    return outcome;
}

} // namespace farrowlind::service
