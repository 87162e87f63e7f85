#include "core/seed_batch_reader.h"

#include "catalogue.pb.h"

namespace farrowlind {
namespace {

enum class Varint { Read, Incomplete, Malformed };

Varint readVarint(std::string_view bytes, std::uint64_t& value, std::size_t& length)
{
    value = 0;
    for (length = 0; length < bytes.size(); ++length) {
        if (length == 10)
            return Varint::Malformed;
        const auto byte = static_cast<unsigned char>(bytes[length]);
        value |= std::uint64_t{byte & 0x7Fu} << (7 * length);
        if ((byte & 0x80) == 0) {
            ++length;
            return Varint::Read;
        }
    }
    return length >= 10 ? Varint::Malformed : Varint::Incomplete;
}

} // namespace

bool SeedBatchReader::feed(std::string_view bytes)
{
    if (failed_)
        return false;
    pending_.append(bytes);
    failed_ = !readBatches();
    if (failed_)
        rows_.clear();
    return !failed_;
}

bool SeedBatchReader::readBatches()
{
    std::string_view rest = pending_;
    wire::SeedBatch batch;
    for (;;) {
        std::uint64_t size = 0;
        std::size_t prefix = 0;
        const Varint varint = readVarint(rest, size, prefix);
        if (varint == Varint::Malformed || size > largestBatchBytes)
            return false;
        if (varint == Varint::Incomplete || rest.size() - prefix < size)
            break;
        if (!batch.ParseFromArray(rest.data() + prefix, static_cast<int>(size)))
            return false;
        if (first_) {
            sequence_ = batch.sequence();
            feed_ = batch.feed();
            first_ = false;
        }
        for (const wire::SeedRow& row : batch.rows())
            rows_.append({row.id(), row.username(), row.title(), row.dx(), row.time(), row.donlowd()});
        rest.remove_prefix(prefix + size);
    }
    pending_.erase(0, pending_.size() - rest.size());
    return true;
}

} // namespace farrowlind
