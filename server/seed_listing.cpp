#include "server/seed_listing.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

namespace farrowlind::service {
namespace {

void appendVarint(std::string& out, std::uint64_t value)
{
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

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
    std::size_t size = 0;
    for (std::size_t column = 0; column < seedColumnCount; ++column) {
        const std::size_t length = rows.field(row, SeedColumn(column)).size();
        if (length > 0)
            size += 1 + varintSize(length) + length;
    }
    return size;
}

void appendRow(std::string& out, const SeedRows& rows, std::size_t row, std::size_t size)
{
    constexpr char rowsTag = (1 << 3) | 2;   // SeedBatch.rows, length-delimited
    out += rowsTag;
    appendVarint(out, size);
    for (std::size_t column = 0; column < seedColumnCount; ++column) {
        const std::string_view field = rows.field(row, SeedColumn(column));
        if (field.empty())
            continue;
        out += static_cast<char>(((column + 1) << 3) | 2);   // SeedRow fields 1 to 6, in order
        appendVarint(out, field.size());
        out.append(field);
    }
}

} // namespace

std::string encodeSeedBatches(const SeedRows& rows, std::uint64_t sequence, const std::string& feed)
{
    std::string out;
    // The first batch also says where the listing stands in the change feed, after its rows
    // as the generated code would put it; with a feed it is sent even with no rows.
    const std::size_t positionSize = (sequence == 0 ? 0 : 1 + varintSize(sequence))
                                     + (feed.empty() ? 0 : 1 + varintSize(feed.size()) + feed.size());
    const auto appendPosition = [&] {
        if (sequence != 0) {
            out += static_cast<char>(2 << 3);   // SeedBatch.sequence, varint
            appendVarint(out, sequence);
        }
        if (!feed.empty()) {
            out += static_cast<char>((3 << 3) | 2);   // SeedBatch.feed, length-delimited
            appendVarint(out, feed.size());
            out.append(feed);
        }
    };
    if (rows.size() == 0 && !feed.empty()) {
        appendVarint(out, positionSize);
        appendPosition();
        return out;
    }
    std::vector<std::size_t> sizes;
    for (std::size_t first = 0; first < rows.size(); first += rowsPerBatch) {
        const std::size_t last = std::min(rows.size(), first + rowsPerBatch);
        sizes.clear();
        std::size_t batchSize = first == 0 ? positionSize : 0;
        for (std::size_t row = first; row < last; ++row) {
            sizes.push_back(rowSize(rows, row));
            batchSize += 1 + varintSize(sizes.back()) + sizes.back();
        }
        appendVarint(out, batchSize);
        for (std::size_t row = first; row < last; ++row)
            appendRow(out, rows, row, sizes[row - first]);
        if (first == 0)
            appendPosition();
    }
    return out;
}

std::string listingTag(std::string_view body)
{
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(body.data()),
                       body.size(), nullptr, 0);
    char hex[sizeof hash * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return "\"" + std::string(hex) + "\"";
}

std::optional<std::string> gzipped(std::string_view body)
{
    if (body.size() > 0xFFFFFFF0u)
        return std::nullopt;
    z_stream stream{};
    // 16 + 15 window bits: the gzip wrapper, which HTTP's "gzip" names.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    std::string out(deflateBound(&stream, static_cast<uLong>(body.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return std::nullopt;
    return out;
}

} // namespace farrowlind::service
