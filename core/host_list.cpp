/*
 * Parses comma-separated host settings into host and port pairs. forEachEntry splits the setting
 * on commas and trims blanks. hostAndPort reads one entry in one of three forms: brackets for an
 * IPv6 address with a port, host:port with exactly one colon, or a bare host. parsePort checks
 * each port. hostList keeps every entry that parses, while badHostEntry stops at the first one
 * that does not.
 */
#include "core/host_list.h"

#include <algorithm>
#include <charconv>

namespace farrowlind {
namespace {

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t";
    const std::size_t start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos)
        return {};
    // At least one non-blank exists here, so find_last_not_of finds one. For " db1 ", start is 1
    // and the last non-blank is 3, giving "db1".
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

std::optional<HostAndPort> hostAndPort(std::string_view entry, std::uint32_t defaultPort)
{
    std::string_view host = entry;
    std::optional<std::string_view> port;
    // entry is never empty here, since forEachEntry passes only non-empty entries.
    if (entry.front() == '[') {
        const std::size_t close = entry.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // For "[::1]:3306", close is 4, the host is "::1" and rest is ":3306". Text after ']' that
        // is not ':' is refused, and "[]" gives an empty host, refused below.
        host = entry.substr(1, close - 1);
        const std::string_view rest = entry.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            port = rest.substr(1);
        }
    } else if (const std::size_t colon = entry.find(':');
               colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
        // A second colon makes the whole entry a bare IPv6 host with defaultPort, as with "::1".
        // "db1:" gives an empty port, which parsePort refuses.
        host = entry.substr(0, colon);
        port = entry.substr(colon + 1);
    }
    if (host.empty())
        return std::nullopt;
    if (!port)
        return HostAndPort{GbkText(host), defaultPort};
    const auto number = parsePort(*port);
    if (!number)
        return std::nullopt;
    return HostAndPort{GbkText(host), *number};
}

// Calls visit with each non-empty entry, blanks trimmed, until it returns false.
template <typename Visit>
void forEachEntry(std::string_view setting, Visit visit)
{
    for (std::size_t start = 0; start <= setting.size();) {
        // The last entry ends at size(); start then becomes size()+1 and the loop stops. An empty
        // setting runs once with an empty entry, which is skipped.
        const std::size_t comma = std::min(setting.find(',', start), setting.size());
        const std::string_view entry = trimmed(setting.substr(start, comma - start));
        if (!entry.empty() && !visit(entry))
            return;
        start = comma + 1;
    }
}

} // namespace

std::optional<std::uint32_t> parsePort(std::string_view text)
{
    std::uint32_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars refuses a sign or a leading blank, and the end check refuses trailing text such
    // as "3306x". A value beyond the uint32 range sets an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port == 0
        || port > 65535)
        return std::nullopt;
    return port;
}

std::vector<HostAndPort> hostList(std::string_view setting, std::uint32_t defaultPort)
{
    std::vector<HostAndPort> hosts;
    forEachEntry(setting, [&](std::string_view entry) {
        if (auto host = hostAndPort(entry, defaultPort))
            hosts.push_back(std::move(*host));
        return true;
    });
    return hosts;
}

std::optional<std::string_view> badHostEntry(std::string_view setting)
{
    std::optional<std::string_view> bad;
    forEachEntry(setting, [&](std::string_view entry) {
        // With a default port given, an entry without a port passes, so only bad forms and bad
        // ports are caught.
        if (!hostAndPort(entry, 1))
            bad = entry;
        // Returning false once an entry is bad stops the walk, so the first bad entry is the one
        // kept.
        return !bad;
    });
    return bad;
}

} // namespace farrowlind
