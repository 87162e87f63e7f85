/*
 * Picks the address a request is attributed to: starting from the connection's peer, it steps
 * leftward through X-Forwarded-For and takes each hop as the new address for as long as the
 * current one is a trusted proxy.
 */
#include "server/client_address.h"

#include <algorithm>

namespace farrowlind::service {
namespace {

bool isTrusted(const std::vector<std::string>& trusted, std::string_view address)
{
    return std::find(trusted.begin(), trusted.end(), address) != trusted.end();
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string clientAddress(const std::string& peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies)
{
    std::string address = peer;
    // Walked from the right: each hop appends the address it received the request from.
    while (isTrusted(trustedProxies, address) && !forwardedFor.empty()) {
        const std::size_t comma = forwardedFor.rfind(',');
        const std::string_view hop =
            trimmed(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
        forwardedFor = comma == std::string_view::npos ? std::string_view() : forwardedFor.substr(0, comma);
        // An empty or over-64-character hop ends the walk and keeps the last address reached.
        if (hop.empty() || hop.size() > 64)
            break;
        address = hop;
    }
    return address;
}

} // namespace farrowlind::service
