/*
 * Reads the service's INI file into ServerSettings, checking each value's presence, form and
 * range. Reader keeps only the first problem, so a non-empty error names the first bad key in
 * reading order, while the settings are still filled. A key that is absent keeps the default from
 * ServerSettings. The database and ftp sections are only checked here; their values come from
 * programSettings, which reads the same keys.
 */
#include "server/server_settings.h"

#include "core/host_list.h"
#include "core/program_settings.h"

#include <charconv>
#include <filesystem>
#include <limits>
#include <string_view>

namespace farrowlind::service {
namespace {

// The first problem found stops the reading; later checks see a result already failed.
class Reader {
public:
    explicit Reader(const IniFile& file)
        : file_(file)
    {
    }

    std::string error;

    // Gives nullopt when the key is absent, which the callers tell apart from an empty value.
    std::optional<std::string> text(const char* section, const char* key) const
    {
        return file_.value(section, key);
    }

    void required(const char* section, const char* key)
    {
        const auto value = text(section, key);
        // A key that is present but empty counts as missing.
        if (!value || value->empty())
            fail(section, key, "is missing");
    }

    // Parses as uint64_t whatever Number is, then checks the range before narrowing, so the cast
    // cannot lose bits. "-1" and "12abc" both fail. For example, max_headers = 5 fails with the
    // message "[limits] max_headers must be a whole number from 8 to 1000".
    template <typename Number>
    void number(const char* section, const char* key, Number& destination, Number least, Number most)
    {
        const auto value = text(section, key);
        // An absent key leaves the destination at its default.
        if (!value)
            return;
        std::uint64_t parsed = 0;
        const auto [end, problem] = std::from_chars(value->data(), value->data() + value->size(), parsed);
        if (problem != std::errc() || end != value->data() + value->size() || parsed < least || parsed > most) {
            fail(section, key, "must be a whole number from " + std::to_string(least) + " to "
                                   + std::to_string(most));
            return;
        }
        destination = static_cast<Number>(parsed);
    }

    void port(const char* section, std::uint32_t& destination)
    {
        const auto value = text(section, "port");
        if (!value)
            return;
        // Any text that parsePort refuses, including a port of 0, gives this error.
        if (const auto parsed = parsePort(*value))
            destination = *parsed;
        else
            fail(section, "port", "must be a port from 1 to 65535");
    }

    void tls(const char* section)
    {
        const auto value = text(section, "tls");
        // An absent tls key is accepted.
        if (value && *value != "off" && *value != "preferred" && *value != "required")
            fail(section, "tls", "must be off, preferred or required");
    }

    void fail(const char* section, const char* key, const std::string& why)
    {
        // Only the first failure is kept; later calls leave it unchanged.
        if (error.empty())
            error = std::string("[") + section + "] " + key + " " + why;
    }

private:
    const IniFile& file_;
};

void readRate(Reader& reader, const char* action, RateLimit& destination)
{
    // This builds key names such as "login_per_address" and "login_per_account"; 0 is within range
    // for both.
    const std::string address = std::string(action) + "_per_address";
    const std::string account = std::string(action) + "_per_account";
    reader.number("limits", address.c_str(), destination.perAddress, 0u, 1000000u);
    reader.number("limits", account.c_str(), destination.perAccount, 0u, 1000000u);
}

// Splits on commas, trims spaces only (not tabs), and drops empty items, so " a, ,b " gives "a"
// and "b".
std::vector<std::string> listOf(std::string_view text)
{
    std::vector<std::string> items;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (!item.empty())
            items.emplace_back(item);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

} // namespace

bool isLoopbackAddress(const std::string& address)
{
    return address == "::1" || address == "localhost" || address.rfind("127.", 0) == 0;
}

ServerSettingsResult serverSettings(const IniFile& file)
{
    ServerSettingsResult result;
    ServerSettings& settings = result.settings;
    Reader reader(file);

    ListenSettings& listen = settings.listen;
    if (auto address = reader.text("listen", "address"))
        listen.address = *address;
    // 0 takes any free port (the server prints the one it got); tests start services so.
    if (reader.text("listen", "port") != "0")
        reader.port("listen", listen.port);
    else
        listen.port = 0;
    listen.certFile = reader.text("listen", "cert_file").value_or("");
    listen.keyFile = reader.text("listen", "key_file").value_or("");
    // Giving exactly one of the two fails, and the message names the one that is missing.
    if (listen.certFile.empty() != listen.keyFile.empty())
        reader.fail("listen", listen.certFile.empty() ? "cert_file" : "key_file",
                    "is missing: a certificate needs its key and a key its certificate");
    if (listen.certFile.empty() && !isLoopbackAddress(listen.address))
        reader.fail("listen", "address",
                    "must be a loopback address without cert_file: plain HTTP is only for a proxy on this host");

    // The same keys as the desktop program's, read by the same reader.
    for (const char* section : {"database", "ftp"}) {
        reader.required(section, "host");
        reader.required(section, "user");
        reader.required(section, "password");
        std::uint32_t port = 0;
        // The port is read into a local only to check it; the value used comes from
        // programSettings below.
        reader.port(section, port);
        reader.tls(section);
    }
    const ProgramSettings program = programSettings(file);
    settings.database = program.database;
    settings.ftp = program.ftp;
    // Either key turns on the hidden store and then both are required; every other FTP value is
    // copied from the ftp section.
    if (reader.text("hidden_store", "user") || reader.text("hidden_store", "password")) {
        reader.required("hidden_store", "user");
        reader.required("hidden_store", "password");
        FtpSettings hidden = program.ftp;
        hidden.user = reader.text("hidden_store", "user").value_or("");
        hidden.password = reader.text("hidden_store", "password").value_or("");
        settings.hiddenStore = std::move(hidden);
    }

    LimitSettings& limits = settings.limits;
    // The template argument is given explicitly because the bounds are int literals, while Number
    // must be deduced the same for the destination and both bounds.
    reader.number<std::size_t>("limits", "max_body_bytes", limits.maxBodyBytes, 64 * 1024,
                               std::size_t{64} * 1024 * 1024);
    reader.number("limits", "read_timeout_seconds", limits.readTimeoutSeconds, 1u, 300u);
    reader.number("limits", "idle_timeout_seconds", limits.idleTimeoutSeconds, 1u, 300u);
    reader.number<std::size_t>("limits", "lowest_reply_rate", limits.lowestReplyRate, 1, std::size_t{1} << 30);
    reader.number("limits", "body_seconds", limits.bodySeconds, 1u, 3600u);
    reader.number("limits", "head_seconds", limits.headSeconds, 1u, 300u);
    reader.number<std::size_t>("limits", "head_bytes", limits.headBytes, 1024, 1024 * 1024);
    reader.number("limits", "max_headers", limits.maxHeaders, 8u, 1000u);
    reader.number("limits", "workers", limits.workers, 1u, 1024u);
    reader.number("limits", "queue", limits.queue, 0u, 100000u);
    reader.number("limits", "open_connections", limits.openConnections, 1u, 100000u);
    reader.number("limits", "connections_per_address", limits.connectionsPerAddress, 1u, 100000u);
    reader.number("limits", "requests_per_address", limits.requestsPerAddress, 1u, 100000u);
    reader.number("limits", "listings_per_address", limits.listingsPerAddress, 1u, 1000u);
    reader.number("limits", "connections", limits.connections, 1u, 1024u);
    reader.number("limits", "session_idle_seconds", limits.sessionIdleSeconds, 60u, 30u * 24 * 3600);
    reader.number("limits", "session_max_age_days", limits.sessionMaxAgeDays, 1u, 3650u);
    readRate(reader, "register", limits.registration);
    readRate(reader, "login", limits.logIn);
    readRate(reader, "publish", limits.publish);
    readRate(reader, "thanks", limits.thanks);
    readRate(reader, "report", limits.report);
    readRate(reader, "download", limits.download);
    readRate(reader, "other", limits.other);
    // Trusted proxies are given as one comma-separated list.
    limits.trustedProxies = listOf(reader.text("limits", "trusted_proxies").value_or(""));

    reader.number("listing", "cache_seconds", settings.listing.cacheSeconds, 0u, 24u * 3600);
    reader.number("listing", "change_log_hours", settings.listing.changeLogHours, 1u, 366u * 24);

    if (auto folder = reader.text("web", "folder")) {
        settings.web.folder = *folder;
        std::error_code ignored;
        // The error_code overload does not throw; a failed check reads as "not a file" and fails
        // the key.
        if (!std::filesystem::is_regular_file(std::filesystem::path(*folder) / "index.html", ignored))
            reader.fail("web", "folder", "must be a folder holding the web pages (index.html)");
    }

    // An empty error means the settings are usable.
    result.error = reader.error;
    return result;
}

ServerSettingsResult loadServerSettings(const std::string& path)
{
    const IniReadResult read = readIniFile(path);
    if (!read.error.empty()) {
        ServerSettingsResult result;
        // A file that cannot be read gives default settings together with this error.
        result.error = "cannot read " + path + ": " + read.error;
        return result;
    }
    return serverSettings(read.file);
}

} // namespace farrowlind::service
