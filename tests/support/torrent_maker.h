#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace farrowlind::testing {

// A seed to make into a .torrent file with the torrent library's own maker. Piece hashes are
// made up (no data exists), deterministically from `salt`, so the same seed gives the same bytes.
struct TorrentSeed {
    enum class Version { V1, V2, Hybrid };
    struct File {
        std::string path;     // UTF-8, inside the seed's folder
        std::int64_t size;
    };

    std::string name;         // UTF-8: the single file, or the folder of several
    std::vector<File> files;  // none: a single file of `singleSize` bytes named `name`
    std::int64_t singleSize = 100000;
    Version version = Version::V1;
    int pieceSize = 16384;
    bool isPrivate = false;
    std::vector<std::string> trackers;
    std::string comment;
    std::string creator;
    std::int64_t creationDate = 0;
    unsigned char salt = 0;
};

std::string makeTorrent(const TorrentSeed& seed);

// A real single-file torrent of exactly `bytes` bytes (at least a few hundred): an unknown
// top-level key carries bytes of every kind as padding, so that transfers that would change
// bytes show it.
std::string torrentOfSize(std::size_t bytes, unsigned char salt = 0);

// The seed's info-hashes in hex, taken straight from the bytes of its info dictionary (SHA-1 for
// v1, SHA-256 for v2), for checks that do not lean on the reader under test.
struct InfoHashes {
    std::string v1;
    std::string v2;
};
InfoHashes infoHashesOf(const std::string& torrent);

} // namespace farrowlind::testing
