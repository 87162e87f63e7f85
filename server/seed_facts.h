#pragma once

#include "core/db_gateway.h"
#include "core/gbk_text.h"
#include "core/torrent_info.h"

namespace farrowlind::service {

enum class FactsKept { Kept, AlreadyPublished, Failed };

// The service's own record of each seed it published (deploy/service/schema.sql): its
// info-hashes, total size and file count, read from the seed file itself.
class SeedFacts {
public:
    explicit SeedFacts(DbGateway& db) : db_(db) {}

    // Kept before the seed is stored, so that of two publishes of one seed only one goes on.
    FactsKept keep(const GbkText& fileName, const TorrentInfo& info);
    // Whether facts of this seed are kept under this file name: an earlier attempt of the same
    // publish that was cut off before it could finish or take them back.
    bool heldFor(const GbkText& fileName, const TorrentInfo& info);
    // Taken back when the seed was not published after all: its hashes name its row alone.
    bool forget(const TorrentInfo& info);
    // Takes back facts of this seed that neither a catalogue row nor a publish in flight (its
    // claim) holds: a publish that will never finish left them. True when any went.
    bool releaseAbandoned(const TorrentInfo& info);

private:
    DbGateway& db_;
};

} // namespace farrowlind::service
