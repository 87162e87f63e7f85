#pragma once

#include "core/gbk_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace farrowlind {

// One file of a seed, its path inside the seed with '/' between the parts (the seed's name first
// when the seed holds several files).
struct TorrentFile {
    GbkText path;
    std::uint64_t size = 0;
};

// What a .torrent file says about its seed, as plain values. Texts are GBK; a character that GBK
// cannot hold reads as '?', since these texts are only shown.
struct TorrentInfo {
    GbkText name;
    std::uint64_t totalSize = 0;      // of the files, padding left out
    bool multiFile = false;
    std::vector<TorrentFile> files;   // padding files left out
    std::int32_t pieceSize = 0;
    std::int32_t pieceCount = 0;
    std::string infoHashV1;           // 40 hex digits; empty for a v2-only seed
    std::string infoHashV2;           // 64 hex digits; empty for a v1-only seed
    bool isPrivate = false;
    std::vector<std::string> trackers;   // announce URLs, tier by tier
    GbkText comment;
    GbkText creator;
    std::int64_t creationDate = 0;    // seconds since 1970 UTC; 0 when not given
    std::string magnetLink;           // info-hashes, name and trackers
};

// Every seed file comes from a stranger: the decoding is bounded in size, depth and item count,
// so a hostile file costs little time and memory and never more than these.
struct TorrentLimits {
    static constexpr std::size_t maxBytes = 16 * 1024 * 1024;
    static constexpr int maxDepth = 64;
    static constexpr int maxItems = 2'000'000;
    static constexpr int maxPieces = 0x200000;
};

// The seed that `bytes` describe; nullopt when they are no torrent with an info dictionary.
std::optional<TorrentInfo> readTorrent(std::string_view bytes);

} // namespace farrowlind
