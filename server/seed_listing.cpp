/*
 * Encodes the seed listing by hand as length-prefixed protobuf SeedBatch messages, tags it with a
 * checksum-based validator, and compresses it with streaming gzip or zstd writers.
 * encodeSeedBatches measures every row and batch first, then writes into one string of exactly
 * that size, so both passes must compute the same bytes. Each writer keeps its library stream
 * behind a private struct and appends output to the caller's string, and it refuses further writes
 * once the last piece has ended the stream.
 */
#include "server/seed_listing.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace farrowlind::service {
namespace {

// Writes base-128 with 7 bits per byte, low bits first, and the high bit set on every byte but the
// last: 300 becomes 0xAC 0x02.
char* putVarint(char* out, std::uint64_t value)
{
    while (value >= 0x80) {
        *out++ = static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<char>(value);
    return out;
}

// Must agree with putVarint: 127 takes 1 byte, 128 takes 2.
std::size_t varintSize(std::uint64_t value)
{
    std::size_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

// A SeedRow's bytes as the generated code would write them (empty fields left out), written
// straight from the rows' arena: a million rows cost no string of their own.
std::size_t rowSize(const SeedRows& rows, std::size_t row)
{
    // Each non-empty field costs a one-byte tag, its length as a varint, and its bytes, so a
    // 10-byte field costs 12.
    std::size_t size = 0;
    for (std::size_t column = 0; column < seedColumnCount; ++column) {
        const std::size_t length = rows.field(row, SeedColumn(column)).size();
        if (length > 0)
            size += 1 + varintSize(length) + length;
    }
    return size;
}

// size must be this row's rowSize, because the caller reserved exactly that many bytes for it.
char* putRow(char* out, const SeedRows& rows, std::size_t row, std::size_t size)
{
    constexpr char rowsTag = (1 << 3) | 2;   // SeedBatch.rows, length-delimited
    *out++ = rowsTag;
    out = putVarint(out, size);
    for (std::size_t column = 0; column < seedColumnCount; ++column) {
        const std::string_view field = rows.field(row, SeedColumn(column));
        if (field.empty())
            continue;
        *out++ = static_cast<char>(((column + 1) << 3) | 2);   // SeedRow fields 1 to 6, in order
        out = putVarint(out, field.size());
        out = std::copy(field.begin(), field.end(), out);
    }
    return out;
}

} // namespace

// Measured first, then written in place: one allocation for the whole listing. The first batch
// also says where the listing stands in the change feed, after its rows as the generated code
// would put it; with a feed it is sent even with no rows.
std::string encodeSeedBatches(const SeedRows& rows, std::uint64_t sequence, const std::string& feed)
{
    // The position is encoded as a tag plus a varint for sequence, and as a tag, a length and the
    // bytes for feed; a zero or empty value is left out. For sequence 300 and feed "ab" this is 3
    // + 4 = 7 bytes.
    const std::size_t positionSize = (sequence == 0 ? 0 : 1 + varintSize(sequence))
                                     + (feed.empty() ? 0 : 1 + varintSize(feed.size()) + feed.size());
    std::vector<std::uint32_t> sizes(rows.size());
    std::vector<std::size_t> batchSizes;
    std::size_t total = 0;
    // Rows are grouped 1024 to a batch: 2500 rows give batches of 1024, 1024 and 452 rows.
    for (std::size_t first = 0; first < rows.size(); first += rowsPerBatch) {
        const std::size_t last = std::min(rows.size(), first + rowsPerBatch);
        std::size_t batchSize = first == 0 ? positionSize : 0;
        for (std::size_t row = first; row < last; ++row) {
            sizes[row] = static_cast<std::uint32_t>(rowSize(rows, row));
            batchSize += 1 + varintSize(sizes[row]) + sizes[row];
        }
        batchSizes.push_back(batchSize);
        // Each batch costs its own varint length prefix plus its bytes.
        total += varintSize(batchSize) + batchSize;
    }
    // With no rows and no feed the body is empty, even when sequence is non-zero.
    if (rows.size() == 0 && !feed.empty()) {
        batchSizes.push_back(positionSize);
        total += varintSize(positionSize) + positionSize;
    }
    std::string out(total, '\0');
    char* at = out.data();
    for (std::size_t batch = 0; batch < batchSizes.size(); ++batch) {
        at = putVarint(at, batchSizes[batch]);
        // For a batch that holds only the position, first and last are both 0, so no rows are
        // written.
        const std::size_t first = batch * rowsPerBatch;
        const std::size_t last = std::min(rows.size(), first + rowsPerBatch);
        for (std::size_t row = first; row < last; ++row)
            at = putRow(at, rows, row, sizes[row]);
        if (batch != 0)
            continue;
        if (sequence != 0) {
            *at++ = static_cast<char>(2 << 3);   // SeedBatch.sequence, varint
            at = putVarint(at, sequence);
        }
        if (!feed.empty()) {
            *at++ = static_cast<char>((3 << 3) | 2);   // SeedBatch.feed, length-delimited
            at = putVarint(at, feed.size());
            at = std::copy(feed.begin(), feed.end(), at);
        }
    }
    return out;
}

std::string listingTag(std::string_view body)
{
    // Only tells listings apart for caches, so two fast checksums and the length do: a
    // cryptographic hash of a large listing costs more than the rest of its encoding.
    uLong crc = crc32(0, nullptr, 0);
    uLong adler = adler32(0, nullptr, 0);
    // zlib takes lengths as uInt, so the body is fed in pieces of 1 GiB at most.
    for (std::size_t at = 0; at < body.size(); at += 1u << 30) {
        const std::string_view piece = body.substr(at, 1u << 30);
        const auto* bytes = reinterpret_cast<const Bytef*>(piece.data());
        crc = crc32(crc, bytes, static_cast<uInt>(piece.size()));
        adler = adler32(adler, bytes, static_cast<uInt>(piece.size()));
    }
    char tag[64];
    // For example, a 255-byte body gives a tag of the form "ff-<crc>-<adler>", each checksum
    // written as eight hex digits, with the quotes included.
    std::snprintf(tag, sizeof tag, "\"%zx-%08lx-%08lx\"", body.size(), crc, adler);
    return tag;
}

struct GzipWriter::Stream {
    z_stream z{};
    bool ready = false;
    bool finished = false;
};

GzipWriter::GzipWriter()
    : stream_(std::make_unique<Stream>())
{
    // 16 + 15 window bits: the gzip wrapper, which HTTP's "gzip" names.
    stream_->ready = deflateInit2(&stream_->z, Z_BEST_SPEED, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipWriter::~GzipWriter()
{
    if (stream_->ready)
        deflateEnd(&stream_->z);
}

bool GzipWriter::write(std::string_view piece, bool last, std::string& out)
{
    Stream& s = *stream_;
    // The piece's size must fit in zlib's avail_in, and a finished stream takes no more pieces.
    if (!s.ready || s.finished || piece.size() > 0xFFFFFFF0u)
        return false;
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    s.z.avail_in = static_cast<uInt>(piece.size());
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
        const std::size_t at = out.size();
        // The room is what deflateBound allows for the remaining input plus some slack for output
        // zlib is still holding. If deflate fills it anyway, the loop gives more room.
        const std::size_t room = deflateBound(&s.z, s.z.avail_in) + 64;
        out.resize(at + room);
        s.z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        s.z.avail_out = static_cast<uInt>(room);
        const int result = deflate(&s.z, flush);
        // The string is shrunk to what deflate actually wrote.
        out.resize(at + room - s.z.avail_out);
        if (result == Z_STREAM_END) {
            s.finished = true;
            return true;
        }
        // Z_BUF_ERROR only means no progress could be made with this room; the loop then tries
        // again with fresh room.
        if (result != Z_OK && result != Z_BUF_ERROR)
            return false;
        // For a middle piece, taking all of the input is enough; zlib may hold output back until a
        // later call or Z_FINISH.
        if (!last && s.z.avail_in == 0)
            return true;
    }
}

struct ZstdWriter::Stream {
    // The context may be null; write then refuses every piece.
    ZSTD_CCtx* context = ZSTD_createCCtx();
    bool finished = false;
};

ZstdWriter::ZstdWriter()
    : stream_(std::make_unique<Stream>())
{
    if (stream_->context)
        ZSTD_CCtx_setParameter(stream_->context, ZSTD_c_compressionLevel, 1);
}

ZstdWriter::~ZstdWriter()
{
    ZSTD_freeCCtx(stream_->context);
}

bool ZstdWriter::write(std::string_view piece, bool last, std::string& out)
{
    Stream& s = *stream_;
    if (!s.context || s.finished)
        return false;
    ZSTD_inBuffer in{piece.data(), piece.size(), 0};
    const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
        const std::size_t at = out.size();
        const std::size_t room = ZSTD_CStreamOutSize();
        out.resize(at + room);
        ZSTD_outBuffer buffer{out.data() + at, room, 0};
        // Returns the bytes still to be flushed, or an error code that ZSTD_isError recognises.
        const std::size_t left = ZSTD_compressStream2(s.context, &buffer, &in, mode);
        out.resize(at + buffer.pos);
        if (ZSTD_isError(left))
            return false;
        // A last piece is done only when nothing is left to flush; a middle piece is done once all
        // of its input is consumed, and data may stay buffered in the context.
        if (last ? left == 0 : in.pos == in.size) {
            s.finished = last;
            return true;
        }
    }
}

std::optional<std::string> gzipped(std::string_view body)
{
    GzipWriter writer;
    std::string out;
    // The whole body is written as one last piece, so the result is a complete gzip stream.
    if (!writer.write(body, true, out))
        return std::nullopt;
    return out;
}

} // namespace farrowlind::service
