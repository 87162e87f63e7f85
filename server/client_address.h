#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace farrowlind::service {

// The address a request counts as coming from. X-Forwarded-For is believed only when the peer
// is a trusted proxy, and then only up to the first address no trusted proxy stands for:
// entries further left were written by the sender and prove nothing.
std::string clientAddress(const std::string& peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies);

} // namespace farrowlind::service
