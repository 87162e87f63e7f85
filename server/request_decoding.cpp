/*
 * Turns raw request bodies and header values into typed values, giving nullopt for anything out of
 * shape so a caller needs a single check. Protobuf bodies are parsed first and then bounded field
 * by field against the limits in the header. The bearer token and the download key are decoded
 * from hex with libsodium. A seed ID and a feed query are checked byte by byte.
 */
#include "server/request_decoding.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <limits>

namespace farrowlind::service {
namespace {

template <typename Message>
std::optional<Message> parsed(std::string_view body)
{
    Message message;
    // ParseFromArray takes its size as an int, so a body longer than INT_MAX is refused before the
    // cast rather than narrowed into a wrong length.
    if (body.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())
        || !message.ParseFromArray(body.data(), static_cast<int>(body.size())))
        return std::nullopt;
    return message;
}

bool within(std::initializer_list<std::pair<const std::string*, std::size_t>> fields)
{
    // Each pair is a field and the most bytes it may hold; one field over its bound fails the
    // whole list.
    return std::all_of(fields.begin(), fields.end(),
                       [](const auto& field) { return field.first->size() <= field.second; });
}

} // namespace

std::optional<wire::RegisterRequest> decodeRegistration(std::string_view body)
{
    auto message = parsed<wire::RegisterRequest>(body);
    // A body that does not parse and a body with one overlong field give the same nullopt.
    if (!message
        || !within({{&message->account(), longestAccountField}, {&message->password(), longestPassword},
                    {&message->password_again(), longestPassword}, {&message->qq(), longestAccountField},
                    {&message->tel(), longestAccountField}}))
        return std::nullopt;
    return message;
}

std::optional<wire::LoginRequest> decodeLogIn(std::string_view body)
{
    auto message = parsed<wire::LoginRequest>(body);
    if (!message
        || !within({{&message->account(), longestAccountField}, {&message->password(), longestPassword}}))
        return std::nullopt;
    return message;
}

std::optional<wire::PublishRequest> decodePublish(std::string_view body)
{
    auto message = parsed<wire::PublishRequest>(body);
    if (!message || !within({{&message->file_name(), longestFileName}}))
        return std::nullopt;
    return message;
}

std::optional<Token> decodeBearer(std::string_view header)
{
    constexpr std::string_view scheme = "Bearer ";
    if (header.substr(0, scheme.size()) != scheme)
        return std::nullopt;
    header.remove_prefix(scheme.size());
    // The length is checked before decoding, so the decoded bytes can exactly fill the token.
    if (header.size() != tokenBytes * 2)
        return std::nullopt;
    Token token(tokenBytes, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // With no ignored characters, decoding stops at the first non-hex byte. The length check and
    // the end check together require every digit to have been used, so "Bearer " followed by 63
    // hex digits and one stray byte is refused.
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(token.data()), token.size(), header.data(),
                       header.size(), nullptr, &length, &end)
            != 0
        || length != tokenBytes || end != header.data() + header.size())
        return std::nullopt;
    return token;
}

std::optional<std::string> decodeDownloadKey(std::string_view header)
{
    constexpr std::size_t keyBytes = 16;
    // An absent key is an empty string, not nullopt, so a caller can tell "no key" apart from a
    // malformed one.
    if (header.empty())
        return std::string();
    // 16 bytes are written as 32 hex digits; any other length is malformed.
    if (header.size() != keyBytes * 2)
        return std::nullopt;
    std::string key(keyBytes, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), header.data(), header.size(),
                       nullptr, &length, &end)
            != 0
        || length != keyBytes || end != header.data() + header.size())
        return std::nullopt;
    return key;
}

std::optional<GbkText> decodeSeedId(std::string_view segment)
{
    // An ID of 33 digits, or one such as "12a", is refused before any lookup.
    if (segment.empty() || segment.size() > 32
        || !std::all_of(segment.begin(), segment.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return GbkText(segment);
}

std::optional<FeedQuery> decodeFeedQuery(std::string_view since, std::string_view feed)
{
    const auto feedByte = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    };
    if (feed.empty() || feed.size() > 64 || !std::all_of(feed.begin(), feed.end(), feedByte))
        return std::nullopt;
    FeedQuery query;
    // Parses into a uint64_t, so a value past its range, such as "99999999999999999999", sets a
    // result_out_of_range error and is refused. The end check refuses trailing bytes such as
    // "12x".
    const auto [end, problem] = std::from_chars(since.data(), since.data() + since.size(), query.since);
    if (since.empty() || since.size() > 20 || problem != std::errc() || end != since.data() + since.size())
        return std::nullopt;
    query.feed = std::string(feed);
    return query;
}

} // namespace farrowlind::service
