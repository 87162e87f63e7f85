#pragma once

#include "core/gbk_text.h"

#include <cstdint>
#include <string>

namespace farrowlind {

// How a link to a server is protected. Preferred encrypts whenever the server offers it, but
// takes any certificate: it keeps out listeners, not impostors. Required refuses a server that
// does not encrypt, or whose certificate does not verify for the host's name against caFile
// (the system's authorities when it is empty).
enum class TlsMode { Off, Preferred, Required };

struct TlsSettings {
    TlsMode mode = TlsMode::Preferred;
    LocalPath caFile;   // PEM certificates of the authorities to trust; only Required uses it
};

// Where the catalogue database lives. Filled by the program from its settings file.
struct DatabaseSettings {
    // One host, or several separated by commas and tried in that order; each may carry its own
    // port ("db1:3306,db2:3307", "[::1]:3307"), else port applies.
    GbkText host;
    std::uint32_t port = 3306;
    GbkText user;
    GbkText password;
    TlsSettings tls;
    // Not a setting: the statements that write name this schema, so reads must use it too.
    static inline const GbkText database = "dunmerecat";
};

// Where the seed files live.
struct FtpSettings {
    // As the database's: one host or several tried in order, each "host", "host:port",
    // "[IPv6 address]" or "[IPv6 address]:port"; a bare IPv6 address takes port.
    GbkText host;
    std::uint32_t port = 21;
    GbkText user;
    GbkText password;
    TlsSettings tls;
};

// Where the catalogue service answers, for the service mode: then the program holds no
// database or FTP account at all.
struct ServiceSettings {
    std::string url;   // "https://host:port", no path
    // The password goes over this link alone: unless told otherwise, a service whose
    // certificate does not verify gets nothing.
    TlsSettings tls{TlsMode::Required, {}};
    // Where the last listing is kept between runs; empty: the user's cache folder (XDG).
    LocalPath cacheFolder;
};

} // namespace farrowlind
