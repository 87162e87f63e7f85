#include "server/seed_listing.h"

#include "catalogue.pb.h"

#include <google/protobuf/io/coded_stream.h>
#include <sodium.h>
#include <zlib.h>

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

void appendBatch(std::string& out, wire::SeedBatch& batch)
{
    const std::size_t size = batch.ByteSizeLong();
    appendVarint(out, size);
    const std::size_t at = out.size();
    out.resize(at + size);
    batch.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(out.data() + at));
    batch.Clear();
}

} // namespace

std::string encodeSeedBatches(const SeedRows& rows, std::uint64_t sequence, const std::string& feed)
{
    std::string out;
    wire::SeedBatch batch;
    batch.set_sequence(sequence);
    batch.set_feed(feed);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        wire::SeedRow* entry = batch.add_rows();
        entry->set_id(std::string(rows.field(row, SeedColumn::Id)));
        entry->set_username(std::string(rows.field(row, SeedColumn::Username)));
        entry->set_title(std::string(rows.field(row, SeedColumn::Title)));
        entry->set_dx(std::string(rows.field(row, SeedColumn::Dx)));
        entry->set_time(std::string(rows.field(row, SeedColumn::Time)));
        entry->set_donlowd(std::string(rows.field(row, SeedColumn::Donlowd)));
        if (batch.rows_size() == static_cast<int>(rowsPerBatch))
            appendBatch(out, batch);
    }
    if (batch.rows_size() > 0 || (out.empty() && !feed.empty()))
        appendBatch(out, batch);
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
