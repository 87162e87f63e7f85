#pragma once

#include "core/gbk_text.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace farrowlind {

struct HostAndPort {
    GbkText host;
    std::uint32_t port = 0;
};

// A TCP port: digits only, from 1 to 65535.
std::optional<std::uint32_t> parsePort(std::string_view text);

// The hosts of a setting such as "db1:3306, db2", in their order; an entry without a port gets
// defaultPort. "[::1]:3306" is an IPv6 address with a port, a bare address with several colons
// a host alone. Empty entries and entries with a bad port are left out.
std::vector<HostAndPort> hostList(std::string_view setting, std::uint32_t defaultPort);

// The first entry of such a setting that hostList leaves out for a bad form or port (empty
// entries aside), so that a mistyped host can be reported instead of skipped unnoticed.
std::optional<std::string_view> badHostEntry(std::string_view setting);

} // namespace farrowlind
