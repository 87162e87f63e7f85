#pragma once

#include "server/session_tokens.h"

#include "catalogue.pb.h"

#include <optional>
#include <string_view>

namespace farrowlind::service {

// Bounds on the texts of a request; a longer field makes the whole request malformed. A seed's
// title, description and file are bounded by the body limit here, then by the catalogue's own
// limits (SeedCatalogue), which the publish checks with a message of their own.
inline constexpr std::size_t longestAccountField = 255;
inline constexpr std::size_t longestPassword = 1024;
inline constexpr std::size_t longestFileName = 255;

// Each decoder takes a body as it came and gives the message only when it is well formed and
// within bounds; anything else is a 400.
std::optional<wire::RegisterRequest> decodeRegistration(std::string_view body);
std::optional<wire::LoginRequest> decodeLogIn(std::string_view body);
std::optional<wire::PublishRequest> decodePublish(std::string_view body);
// "Bearer " and 64 hex digits, as the Authorization header carries a token.
std::optional<Token> decodeBearer(std::string_view header);
// The Idempotency-Key header of a download: absent (an empty key), or 32 hex digits.
std::optional<std::string> decodeDownloadKey(std::string_view header);
// A seed's ID as a path segment: 1 to 32 bytes, digits only.
std::optional<GbkText> decodeSeedId(std::string_view segment);

// Where a client's kept listing stands: since as 1 to 20 digits, feed as 1 to 64 bytes of
// letters, digits and '-'.
struct FeedQuery {
    std::uint64_t since = 0;
    std::string feed;
};
std::optional<FeedQuery> decodeFeedQuery(std::string_view since, std::string_view feed);

} // namespace farrowlind::service
