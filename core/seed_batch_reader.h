#pragma once

#include "core/seed_rows.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace farrowlind {

// Turns the service's listing (SeedBatch messages, each after its length as a varint) into
// rows as its bytes arrive, in pieces of any size. A malformed stream is refused as a whole.
class SeedBatchReader {
public:
    // A batch of 1024 rows of the longest fields stays far below this.
    static constexpr std::uint64_t largestBatchBytes = 64u * 1024 * 1024;

    // False once the bytes cannot be a listing; later pieces are then ignored.
    bool feed(std::string_view bytes);
    // True when the stream ended between two batches and nothing was malformed.
    bool finish() const { return !failed_ && pending_.empty(); }
    SeedRows takeRows() { return std::move(rows_); }
    // Where the listing stands in the service's change feed (0 and empty without a feed).
    std::uint64_t sequence() const { return sequence_; }
    const std::string& feed() const { return feed_; }

private:
    bool readBatches();

    std::uint64_t sequence_ = 0;
    std::string feed_;
    bool first_ = true;
    std::string pending_;   // bytes of a batch not yet complete
    SeedRows rows_;
    bool failed_ = false;
};

} // namespace farrowlind
