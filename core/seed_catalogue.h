#pragma once

#include "core/db_gateway.h"
#include "core/gbk_text.h"
#include "core/seed_rows.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace farrowlind {

struct SeedLookup {
    bool found = false;
    GbkText fileName;
    GbkText downloadCount;
    GbkText description;   // the uploader's text, as stored
};

// Access to the shared catalogue table. Keeps no state of its own; every statement runs on the
// session's connection and every failure is silent.
class SeedCatalogue {
public:
    // What the catalogue takes of a new seed, the same for the upload window, the service and
    // the web; the database's rules on client writes check the same bounds.
    static constexpr std::int32_t maxSeedSizeKb = 1024;
    // The title box takes this many characters, each at most two bytes in GBK.
    static constexpr int maxTitleChars = 32767;
    static constexpr std::size_t maxTitleBytes = 2 * maxTitleChars;
    static constexpr std::size_t maxDescriptionBytes = 20;

    explicit SeedCatalogue(DbGateway& db)
        : db_(db)
    {
    }

    // The whole catalogue in the database's order; empty when the listing fails, also part-way.
    SeedRows listSeeds();
    // The same listing handed over in pieces of up to batchRows rows as they arrive, so that a
    // caller can pass rows on before the last is read; each piece is emptied after its call.
    // False when the listing broke off (pieces already handed over stand) or onBatch refused.
    bool listSeedsInBatches(std::size_t batchRows, const std::function<bool(SeedRows&)>& onBatch);
    SeedLookup findSeed(const GbkText& id);
    bool bumpDownloadCount(const GbkText& id, const GbkText& downloadCount);
    // Raises the count by one as bumpDownloadCount does, but only over the count it read: a
    // count that changed meanwhile is read again, so concurrent downloads never lose one.
    // False when the seed is gone or the database fails.
    bool countDownload(const GbkText& id);
    bool publishSeed(const GbkText& userName, const GbkText& remoteName, const GbkText& title,
                     std::int32_t sizeKb, const GbkText& description);

    // Whether a title and a description as stored (GBK, line breaks as CR LF) fit the catalogue.
    static bool textsFit(const GbkText& title, const GbkText& description)
    {
        return title.size() <= maxTitleBytes && description.size() <= maxDescriptionBytes;
    }

    // Whole KB rounded up, or -1 when the path names nothing.
    static std::int32_t seedSizeKb(const LocalPath& localPath);
    static std::int32_t seedSizeKb(std::uint64_t bytes);

    // The stored download count as a number: full-width digits, signs and blanks count as their
    // single-byte forms; leading blanks are skipped; no digits read as 0.
    static std::int64_t parseDownloadCount(const GbkText& downloadCount);

private:
    DbGateway& db_;
};

} // namespace farrowlind
