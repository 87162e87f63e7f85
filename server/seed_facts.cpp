/*
 * Records, checks and removes the service's facts about published seeds in service_seed_facts
 * through the database gateway, keyed by file name and the seed's two info-hashes. keep relies on
 * a duplicate-key error to tell a second publish of a seed apart from a failed insert. The other
 * methods match rows by hash, with hashOrNull turning a missing or non-hex hash into SQL NULL.
 */
#include "server/seed_facts.h"

#include "core/hex_text.h"

#include <mysqld_error.h>

#include <string>

namespace farrowlind::service {
namespace {

// An info-hash as libtorrent gives it is hex digits; anything else is stored as no hash.
std::string hashOrNull(const std::string& hash)
{
    // Only lowercase hex digits pass, so an uppercase hash is also stored as NULL. Because "=
    // NULL" never matches in SQL, a NULL hash matches no row in the WHERE clauses below.
    if (hash.empty() || hash.find_first_not_of("0123456789abcdef") != std::string::npos)
        return "NULL";
    return "'" + hash + "'";
}

} // namespace

FactsKept SeedFacts::keep(const GbkText& fileName, const TorrentInfo& info)
{
    if (db_.execute("INSERT INTO `dunmerecat`.`service_seed_facts` (`file_lj`, `info_hash_v1`, `info_hash_v2`, "
                    "`total_size`, `file_count`) VALUES ("
                    + sqlHexLiteral(fileName) + ", " + hashOrNull(info.infoHashV1) + ", "
                    + hashOrNull(info.infoHashV2) + ", " + std::to_string(info.totalSize) + ", "
                    + std::to_string(info.files.size()) + ")"))
        return FactsKept::Kept;
    // A duplicate-key error means an existing row already holds one of the row's unique values,
    // and is reported as AlreadyPublished; any other error is Failed.
    return db_.errorNumber() == ER_DUP_ENTRY ? FactsKept::AlreadyPublished : FactsKept::Failed;
}

bool SeedFacts::heldFor(const GbkText& fileName, const TorrentInfo& info)
{
    // A failed query reads as "not held", the same as a count of zero.
    if (!db_.execute("SELECT COUNT(*) AS `held` FROM `dunmerecat`.`service_seed_facts` WHERE `file_lj` = "
                     + sqlHexLiteral(fileName) + " AND (`info_hash_v1` = " + hashOrNull(info.infoHashV1)
                     + " OR `info_hash_v2` = " + hashOrNull(info.infoHashV2) + ")"))
        return false;
    ResultCursor cursor = db_.storeResult();
    GbkText held;
    // The count is read as text, so any value but "0" means at least one row matched.
    return cursor.isPresent() && cursor.readField("held", held) && held != "0";
}

bool SeedFacts::forget(const TorrentInfo& info)
{
    const std::string v1 = hashOrNull(info.infoHashV1);
    const std::string v2 = hashOrNull(info.infoHashV2);
    // With both hashes NULL no row could match, so this reports success without a query.
    if (v1 == "NULL" && v2 == "NULL")
        return true;
    return db_.execute("DELETE FROM `dunmerecat`.`service_seed_facts` WHERE `info_hash_v1` = " + v1
                       + " OR `info_hash_v2` = " + v2);
}

bool SeedFacts::releaseAbandoned(const TorrentInfo& info)
{
    const std::string v1 = hashOrNull(info.infoHashV1);
    const std::string v2 = hashOrNull(info.infoHashV2);
    // Here the same case returns false, meaning nothing was released.
    if (v1 == "NULL" && v2 == "NULL")
        return false;
    // A publish records its claim before its facts and takes them back in the other order, so
    // facts without a claim belong to no publish still going on.
    return db_.execute("DELETE FROM `dunmerecat`.`service_seed_facts` WHERE (`info_hash_v1` = " + v1
                       + " OR `info_hash_v2` = " + v2 + ") AND NOT EXISTS (SELECT 1 FROM "
                       "`dunmerecat`.`sql_new` WHERE `sql_new`.`file_lj` = `service_seed_facts`.`file_lj`)"
                       " AND NOT EXISTS (SELECT 1 FROM `dunmerecat`.`service_publish` WHERE "
                       "`service_publish`.`file_name` = `service_seed_facts`.`file_lj`)")
           && db_.affectedRows() > 0;
}

} // namespace farrowlind::service
