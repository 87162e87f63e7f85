#pragma once

#include "core/seed_rows.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace farrowlind::service {

// Rows per SeedBatch: big enough that framing costs nothing, small enough that a client can
// turn each batch into rows while the next arrives.
inline constexpr std::size_t rowsPerBatch = 1024;

// The listing's body: SeedBatch messages (catalogue.proto), each preceded by its length as a
// varint. The first batch carries the feed's position (even with no rows) when there is a feed.
std::string encodeSeedBatches(const SeedRows& rows, std::uint64_t sequence = 0, const std::string& feed = {});
// A validator of the listing's bytes (its length and two checksums), quoted as an ETag is.
std::string listingTag(std::string_view body);
// A gzip stream (content-encoding gzip) written piece by piece, fast rather than small, so that
// a large listing is on its way while the rest is still being compressed.
class GzipWriter {
public:
    GzipWriter();
    ~GzipWriter();
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;

    // Appends the compressed form of the piece to out; the last piece ends the stream.
    bool write(std::string_view piece, bool last, std::string& out);

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

// A zstd stream (content-encoding zstd) written the same way: at its fastest level it costs a
// fraction of gzip's time on each side and comes out smaller, which is what a large listing
// spends most of its time on.
class ZstdWriter {
public:
    ZstdWriter();
    ~ZstdWriter();
    ZstdWriter(const ZstdWriter&) = delete;
    ZstdWriter& operator=(const ZstdWriter&) = delete;

    bool write(std::string_view piece, bool last, std::string& out);

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

// The whole body as gzip; nothing when zlib fails.
std::optional<std::string> gzipped(std::string_view body);

} // namespace farrowlind::service
