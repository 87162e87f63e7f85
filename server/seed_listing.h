#pragma once

#include "core/seed_rows.h"

#include <optional>
#include <string>
#include <string_view>

namespace farrowlind::service {

// Rows per SeedBatch: big enough that framing costs nothing, small enough that a client can
// turn each batch into rows while the next arrives.
inline constexpr std::size_t rowsPerBatch = 1024;

// The listing's body: SeedBatch messages, each preceded by its length as a varint. The first
// batch carries the feed's position (even with no rows) when there is a feed.
std::string encodeSeedBatches(const SeedRows& rows, std::uint64_t sequence = 0, const std::string& feed = {});
// A strong validator of the listing's bytes, quoted as an ETag is.
std::string listingTag(std::string_view body);
// The body as gzip (content-encoding gzip), fast rather than small; nothing when zlib fails.
std::optional<std::string> gzipped(std::string_view body);

} // namespace farrowlind::service
