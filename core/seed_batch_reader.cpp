/*
 * Decodes the service's stream of length-prefixed SeedBatch messages as it arrives. feed appends
 * each piece to pending_. readBatches cuts off every complete batch, readBatch walks its fields,
 * and readRow walks each row's fields before the row is appended to rows_. An incomplete tail
 * waits in pending_ for the next piece. Only the first batch's sequence and feed are kept, and any
 * malformed varint, oversized batch or unreadable field fails the reader for good.
 */
#include "core/seed_batch_reader.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <array>
#include <limits>

namespace farrowlind {
namespace {

enum class Varint { Read, Incomplete, Malformed };

// Base-128, lowest group first; length counts the bytes used. Example: 0xAC 0x02 gives 0x2C |
// (0x02 << 7) = 300, with length 2.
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
    // Fewer than ten bytes without an end byte may just mean the rest comes in the next piece.
    return length >= 10 ? Varint::Malformed : Varint::Incomplete;
}

using google::protobuf::io::CodedInputStream;
using google::protobuf::internal::WireFormatLite;

constexpr std::uint32_t lengthDelimited(int field)
{
    // Field 1 gives (1 << 3) | 2 = 0x0A.
    return (static_cast<std::uint32_t>(field) << 3) | WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
}

// The next length-delimited value, as a view into the input.
bool readBytes(CodedInputStream& in, std::string_view& value)
{
    std::uint32_t length = 0;
    if (!in.ReadVarint32(&length))
        return false;
    // An empty value needs no buffer to point into, so an empty field at the very end of the input
    // still reads.
    if (length == 0) {
        value = {};
        return true;
    }
    const void* data = nullptr;
    int available = 0;
    // The view points into the stream's flat buffer, so it lives only as long as the bytes given
    // to the stream. A length beyond what remains fails rather than reading past it.
    if (!in.GetDirectBufferPointer(&data, &available) || static_cast<std::uint64_t>(available) < length)
        return false;
    value = {static_cast<const char*>(data), length};
    return in.Skip(static_cast<int>(length));
}

// Reads the messages of catalogue.proto as the generated code would (unknown fields skipped, a
// repeated field's last value kept), but into views of the input: a row costs no strings.
bool readRow(std::string_view bytes, SeedRows::Fields& fields)
{
    CodedInputStream in(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    // Reset per row, so a column the row lacks reads as empty instead of keeping the previous
    // row's value.
    fields = {};
    while (in.CurrentPosition() < static_cast<int>(bytes.size())) {
        // The loop stops at the end of the input, so a 0 here means a tag that could not be read.
        const std::uint32_t tag = in.ReadTag();   // 0: no tag could be read
        const auto field = static_cast<int>(tag >> 3);
        // Field n fills column n - 1 only when it is length-delimited; the same number with
        // another wire type is skipped like an unknown field.
        if (field >= 1 && field <= static_cast<int>(seedColumnCount) && tag == lengthDelimited(field)) {
            if (!readBytes(in, fields[static_cast<std::size_t>(field - 1)]))
                return false;
        } else if (tag == 0 || !WireFormatLite::SkipField(&in, tag)) {
            return false;
        }
    }
    return true;
}

// A batch's rows, and where the listing stands in the change feed (fields 2 and 3).
bool readBatch(std::string_view bytes, SeedRows& rows, std::uint64_t& sequence, std::string_view& feed)
{
    constexpr std::uint32_t sequenceTag = (2u << 3) | WireFormatLite::WIRETYPE_VARINT;
    CodedInputStream in(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    SeedRows::Fields fields;
    while (in.CurrentPosition() < static_cast<int>(bytes.size())) {
        const std::uint32_t tag = in.ReadTag();
        if (tag == lengthDelimited(1)) {
            std::string_view row;
            if (!readBytes(in, row) || !readRow(row, fields))
                return false;
            rows.append(fields);
        } else if (tag == sequenceTag) {
            // A later sequence in the same batch overwrites an earlier one.
            if (!in.ReadVarint64(&sequence))
                return false;
        } else if (tag == lengthDelimited(3)) {
            if (!readBytes(in, feed))
                return false;
        } else if (tag == 0 || !WireFormatLite::SkipField(&in, tag)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool SeedBatchReader::feed(std::string_view bytes)
{
    if (failed_)
        return false;
    pending_.append(bytes);
    failed_ = !readBatches();
    // Rows already read are discarded, so takeRows after a failure gives none.
    if (failed_)
        rows_.clear();
    return !failed_;
}

bool SeedBatchReader::readBatches()
{
    std::string_view rest = pending_;
    for (;;) {
        std::uint64_t size = 0;
        std::size_t prefix = 0;
        const Varint varint = readVarint(rest, size, prefix);
        // The size is judged before its bytes are awaited, so an absurd length fails at once
        // instead of being buffered.
        if (varint == Varint::Malformed || size > largestBatchBytes)
            return false;
        // When the varint was read, prefix is at most rest.size(), so the subtraction cannot wrap.
        if (varint == Varint::Incomplete || rest.size() - prefix < size)
            break;
        std::uint64_t sequence = 0;
        std::string_view feed;
        if (!readBatch(rest.substr(prefix, size), rows_, sequence, feed))
            return false;
        // Later batches' positions in the feed are read but ignored.
        if (first_) {
            sequence_ = sequence;
            feed_ = std::string(feed);
            first_ = false;
        }
        rest.remove_prefix(prefix + size);
    }
    // The consumed bytes are erased once per call. pending_ is not changed inside the loop, so the
    // views into it stay valid until here.
    pending_.erase(0, pending_.size() - rest.size());
    return true;
}

} // namespace farrowlind
