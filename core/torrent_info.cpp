#include "core/torrent_info.h"

#include "core/hex_text.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/torrent_info.hpp>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <exception>

namespace farrowlind {
namespace {

// Torrents carry UTF-8 (the library mends what is not); the program's texts are GBK. A
// character GBK lacks, or a byte that is no character, becomes '?'. One converter serves a
// whole seed, which may name many thousands of files.
class GbkFromUtf8 {
public:
    GbkFromUtf8()
        : handle_(iconv_open("GBK", "UTF-8"))
    {
    }
    ~GbkFromUtf8()
    {
        if (ready())
            iconv_close(handle_);
    }
    GbkFromUtf8(const GbkFromUtf8&) = delete;
    GbkFromUtf8& operator=(const GbkFromUtf8&) = delete;

    GbkText operator()(const std::string& utf8)
    {
        // ASCII is the same in both, and most names are ASCII.
        if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return utf8;
        GbkText out;
        if (!ready())
            return out;
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        out.reserve(utf8.size());
        char buffer[512];
        char* in = const_cast<char*>(utf8.data());
        std::size_t inLeft = utf8.size();
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t result = iconv(handle_, &in, &inLeft, &outPtr, &outLeft);
            out.append(buffer, sizeof buffer - outLeft);
            if (result != static_cast<std::size_t>(-1) || errno == E2BIG)
                continue;
            // Skip one whole character: its lead byte and the continuation bytes after it.
            do {
                ++in;
                --inLeft;
            } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
            out += '?';
        }
        return out;
    }

private:
    bool ready() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    iconv_t handle_;
};

// libtorrent's digests as hex.
template <typename Hash>
std::string digestHex(const Hash& hash)
{
    return hexOf(std::string_view(hash.data(), static_cast<std::size_t>(hash.size())));
}

TorrentInfo plainInfo(const lt::torrent_info& torrent)
{
    GbkFromUtf8 gbkFromUtf8;
    TorrentInfo info;
    const lt::file_storage& files = torrent.files();
    info.name = gbkFromUtf8(torrent.name());
    info.pieceSize = torrent.piece_length();
    info.pieceCount = torrent.num_pieces();
    const lt::info_hash_t& hashes = torrent.info_hashes();
    if (hashes.has_v1())
        info.infoHashV1 = digestHex(hashes.v1);
    if (hashes.has_v2())
        info.infoHashV2 = digestHex(hashes.v2);
    info.isPrivate = torrent.priv();
    for (const lt::announce_entry& tracker : torrent.trackers())
        info.trackers.push_back(tracker.url);
    info.comment = gbkFromUtf8(torrent.comment());
    info.creator = gbkFromUtf8(torrent.creator());
    info.creationDate = static_cast<std::int64_t>(torrent.creation_date());

    info.files.reserve(static_cast<std::size_t>(files.num_files()));
    for (const lt::file_index_t index : files.file_range()) {
        if (files.pad_file_at(index))
            continue;
        std::string path = files.file_path(index);
        // A seed of several files keeps them in a folder of its name, even when it holds one.
        info.multiFile = info.multiFile || !info.files.empty() || path.find('/') != std::string::npos;
        const auto size = static_cast<std::uint64_t>(files.file_size(index));
        info.totalSize += size;
        info.files.push_back({gbkFromUtf8(path), size});
    }
    info.magnetLink = lt::make_magnet_uri(torrent);
    return info;
}

} // namespace

std::optional<TorrentInfo> readTorrent(std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > TorrentLimits::maxBytes)
        return std::nullopt;
    lt::error_code error;
    const lt::bdecode_node root = lt::bdecode(lt::span<char const>(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())),
                                              error, nullptr, TorrentLimits::maxDepth, TorrentLimits::maxItems);
    if (error || root.type() != lt::bdecode_node::dict_t
        || root.dict_find_dict("info").type() != lt::bdecode_node::dict_t)
        return std::nullopt;
    lt::load_torrent_limits limits;
    limits.max_buffer_size = static_cast<int>(TorrentLimits::maxBytes);
    limits.max_decode_depth = TorrentLimits::maxDepth;
    limits.max_decode_tokens = TorrentLimits::maxItems;
    limits.max_pieces = TorrentLimits::maxPieces;
    // The library reports a malformed torrent by throwing; that stays inside this module.
    try {
        const lt::torrent_info torrent(root, limits);
        if (!torrent.is_valid())
            return std::nullopt;
        return plainInfo(torrent);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace farrowlind
