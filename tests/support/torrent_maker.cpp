/*
 * Builds bencoded torrent files for tests without any real content. generate() lays out the files
 * of a TorrentSeed, fills every piece hash with bytes computed from the salt and the piece index,
 * and sets the private flag, trackers, comment, creator and date. makeTorrent encodes that entry;
 * torrentOfSize adds a filler key so the encoding comes out at an exact byte count. infoHashesOf
 * reads a torrent back and hashes its info dictionary with SHA-1, and with SHA-256 when it
 * declares meta version 2.
 */
#include "tests/support/torrent_maker.h"

#include "core/hex_text.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>

#include <iterator>
#include <stdexcept>

namespace farrowlind::testing {
namespace {

template <typename Hash>
Hash madeUpHash(unsigned char salt, std::int64_t index, int kind)
{
    Hash hash;
    for (std::ptrdiff_t i = 0; i < hash.size(); ++i)
        hash.data()[i] = static_cast<char>((salt * 31 + index * 7 + i * 13 + kind) & 0xff);
    return hash;
}

lt::create_flags_t flagsFor(TorrentSeed::Version version)
{
    switch (version) {
    case TorrentSeed::Version::V1:
        return lt::create_torrent::v1_only;
    case TorrentSeed::Version::V2:
        return lt::create_torrent::v2_only;
    case TorrentSeed::Version::Hybrid:
        break;
    }
    // Hybrid passes no flags, which gives libtorrent's default of both v1 and v2 metadata.
    return {};
}

lt::entry generate(const TorrentSeed& seed)
{
    lt::file_storage files;
    // With no file list the torrent is a single file of singleSize; otherwise each file sits under
    // the seed's name as a folder.
    if (seed.files.empty()) {
        files.add_file(seed.name, seed.singleSize);
    } else {
        for (const TorrentSeed::File& file : seed.files)
            files.add_file(seed.name + "/" + file.path, file.size);
    }
    lt::create_torrent torrent(files, seed.pieceSize, flagsFor(seed.version));
    // V1 and Hybrid seeds get per-piece SHA-1 hashes; V2 and Hybrid get per-file SHA-256 piece
    // hashes below, skipping pad files.
    if (seed.version != TorrentSeed::Version::V2) {
        for (const lt::piece_index_t piece : torrent.piece_range())
            torrent.set_hash(piece, madeUpHash<lt::sha1_hash>(seed.salt, static_cast<int>(piece), 1));
    }
    if (seed.version != TorrentSeed::Version::V1) {
        for (const lt::file_index_t file : torrent.files().file_range()) {
            if (torrent.files().pad_file_at(file))
                continue;
            for (const auto piece : torrent.file_piece_range(file))
                torrent.set_hash2(file, piece,
                                  madeUpHash<lt::sha256_hash>(seed.salt, static_cast<int>(file) * 100003 + static_cast<int>(piece), 2));
        }
    }
    torrent.set_priv(seed.isPrivate);
    int tier = 0;
    // Each tracker gets its own tier, in the order given.
    for (const std::string& tracker : seed.trackers)
        torrent.add_tracker(tracker, tier++);
    if (!seed.comment.empty())
        torrent.set_comment(seed.comment.c_str());
    if (!seed.creator.empty())
        torrent.set_creator(seed.creator.c_str());
    torrent.set_creation_date(static_cast<std::time_t>(seed.creationDate));
    return torrent.generate();
}

std::string encode(const lt::entry& entry)
{
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), entry);
    return bytes;
}

} // namespace

std::string makeTorrent(const TorrentSeed& seed)
{
    return encode(generate(seed));
}

std::string torrentOfSize(std::size_t bytes, unsigned char salt)
{
    TorrentSeed seed;
    seed.name = "seed-" + std::to_string(salt) + ".bin";
    // The base torrent is one file of four 16 KiB pieces.
    seed.singleSize = 16384 * 4;
    seed.salt = salt;
    lt::entry entry = generate(seed);
    const std::string key = "x-padding";
    const std::size_t bare = encode(entry).size();
    // The padding's own length prefix grows with it: settle the length in a few rounds.
    std::size_t padding = 0;
    for (int round = 0; round < 4; ++round) {
        // The overhead is the key's "9:x-padding" plus the filler's length digits and ':'. With
        // bare 300 and bytes 1000: round one gives overhead 13 and padding 687, round two gives
        // overhead 15 and padding 685, which then holds; 300 + 11 + 4 + 685 = 1000.
        const std::size_t overhead = std::to_string(key.size()).size() + 1 + key.size()
                                     + std::to_string(padding).size() + 1;
        // Throws when the requested size cannot hold even an empty filler.
        if (bytes < bare + overhead)
            throw std::invalid_argument("too small for a torrent");
        padding = bytes - bare - overhead;
    }
    std::string filler(padding, '\0');
    for (std::size_t i = 0; i < padding; ++i)
        filler[i] = static_cast<char>((i * 7 + i / 251 + salt) & 0xff);
    if (padding >= 4)
        filler.replace(0, 4, "\r\n\n\r");
    entry[key] = filler;
    std::string out = encode(entry);
    // Throws logic_error if the rounds settled on a length that does not fit exactly.
    if (out.size() != bytes)
        throw std::logic_error("padded torrent came out at another size");
    return out;
}

// libtorrent's digests as hex.
template <typename Hash>
std::string digestHex(const Hash& hash)
{
    return hexOf(std::string_view(hash.data(), static_cast<std::size_t>(hash.size())));
}

InfoHashes infoHashesOf(const std::string& torrent)
{
    const lt::bdecode_node root =
        lt::bdecode(lt::span<char const>(torrent.data(), static_cast<std::ptrdiff_t>(torrent.size())));
    const lt::span<char const> section = root.dict_find_dict("info").data_section();
    // Without a "meta version" key the torrent counts as version 1.
    const bool v2 = root.dict_find_dict("info").dict_find_int_value("meta version", 1) == 2;
    // The SHA-1 hash of the raw info bytes is always computed; the SHA-256 hash only for meta
    // version 2.
    InfoHashes hashes{digestHex(lt::hasher(section).final()), v2 ? digestHex(lt::hasher256(section).final()) : ""};
    // A v2-only seed has no v1 hash of its own.
    if (v2 && !root.dict_find_dict("info").dict_find_string("pieces"))
        hashes.v1.clear();
    return hashes;
}

} // namespace farrowlind::testing
