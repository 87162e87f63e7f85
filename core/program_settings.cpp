/*
 * Turns a read INI file into the program's settings and explains what kept a file from being used.
 * loadProgramSettings runs the steps in order: find the file, read it, reject it when
 * firstBadSetting finds an unusable port or host entry, and only then fill the settings through
 * programSettings. Each failure stops at its own step and records a SettingsProblem with the
 * details that describeSettingsProblem later turns into terminal text. After any failure the
 * settings stay default-constructed.
 */
#include "core/program_settings.h"

#include "core/host_list.h"

namespace farrowlind {
namespace {

constexpr const char* localHost = "127.0.0.1";
// The sections whose port and host firstBadSetting checks, in this order; [service] is not among
// them.
constexpr const char* serverSections[] = {"database", "ftp"};

// A missing key leaves destination untouched, so whatever default the caller put there stands.
void read(const IniFile& file, const char* section, const char* key, std::string& destination)
{
    if (auto value = file.value(section, key))
        destination = std::move(*value);
}

// False for a port that is there but unusable.
bool readPort(const IniFile& file, const char* section, std::uint32_t& destination)
{
    const auto text = file.value(section, "port");
    // A missing port is no error: the destination keeps the port it already had.
    if (!text)
        return true;
    const auto port = parsePort(*text);
    // An unusable port leaves destination unchanged and is reported through the return value.
    if (port)
        destination = *port;
    return port.has_value();
}

// A value other than the three named ones counts as required: a mistyped setting may cost the
// connection, never the protection.
void readTls(const IniFile& file, const char* section, TlsSettings& destination)
{
    // The comparison is exact, so "Off" or "prefered" also gives Required.
    if (const auto mode = file.value(section, "tls"))
        destination.mode = *mode == "off"         ? TlsMode::Off
                           : *mode == "preferred" ? TlsMode::Preferred
                                                  : TlsMode::Required;
    read(file, section, "ca_file", destination.caFile);
}

// The keys both servers share; a missing host or user stays the local development one.
template <typename Server>
void readServer(const IniFile& file, const char* section, Server& destination)
{
    // Host and user are set before the section is read, so a section without them names the local
    // development server.
    destination.host = localHost;
    destination.user = "farrowlind";
    read(file, section, "host", destination.host);
    read(file, section, "user", destination.user);
    read(file, section, "password", destination.password);
    readTls(file, section, destination.tls);
    // The server the file names is not on the default port: better none than another one.
    if (!readPort(file, section, destination.port))
        destination.host.clear();
}

std::string badSettingText(const BadSetting& bad)
{
    // Any key other than "port" gets the host-list text, since firstBadSetting reports only these
    // two keys.
    const std::string what = bad.key == "port" ? "is not a number from 1 to 65535"
                                               : "has an entry that is not host, host:port or [address]:port";
    return bad.key + " in [" + bad.section + "] " + what + ": \"" + bad.value + '"';
}

} // namespace

ProgramSettings programSettings(const IniFile& file)
{
    ProgramSettings settings;
    // With a [service] url, readServer is never called, so [database] and [ftp] keep their
    // default-constructed values.
    if (auto url = file.value("service", "url")) {
        settings.service.emplace();
        settings.service->url = std::move(*url);
        readTls(file, "service", settings.service->tls);
    } else {
        readServer(file, "database", settings.database);
        readServer(file, "ftp", settings.ftp);
    }

    ContactSettings& contact = settings.contact;
    read(file, "contact", "instant_messaging", contact.instantMessaging);
    read(file, "contact", "phone", contact.phone);
    read(file, "contact", "website", contact.website);
    read(file, "contact", "report_email", contact.reportEmail);
    return settings;
}

std::optional<BadSetting> firstBadSetting(const IniFile& file)
{
    // Database is checked before ftp, and port before host within each, so the first bad value in
    // that order is the one reported. Both sections are checked even when a [service] url makes
    // programSettings ignore them.
    for (const char* section : serverSections) {
        if (const auto port = file.value(section, "port"); port && !parsePort(*port))
            return BadSetting{section, "port", *port};
        if (const auto host = file.value(section, "host"))
            if (const auto entry = badHostEntry(*host))
                return BadSetting{section, "host", std::string(*entry)};
    }
    return std::nullopt;
}

LoadedSettings loadProgramSettings(const SettingsPlaces& places)
{
    LoadedSettings loaded;
    SettingsLookup lookup = findSettingsFile(places);
    loaded.lookedAt = std::move(lookup.lookedAt);
    // lookedAt is taken before this test, so every outcome can list the places tried.
    if (!lookup.found) {
        loaded.problem = SettingsProblem::NotFound;
        loaded.example = installedExample(places);
        loaded.copyCommand = copyExampleCommand(places);
        return loaded;
    }
    loaded.path = std::move(*lookup.found);
    // This local `read` hides the helper function of the same name for the rest of this function.
    const IniReadResult read = readIniFile(loaded.path);
    if (!read.error.empty()) {
        loaded.problem = SettingsProblem::Unreadable;
        loaded.reason = read.error;
        return loaded;
    }
    // The file is checked whole before any value is taken: one bad port or host keeps every
    // setting, the contact details included, at its default.
    if (auto bad = firstBadSetting(read.file)) {
        loaded.problem = SettingsProblem::BadValue;
        loaded.bad = std::move(*bad);
        return loaded;
    }
    loaded.settings = programSettings(read.file);
    return loaded;
}

std::string describeSettingsProblem(const LoadedSettings& loaded)
{
    std::string text;
    switch (loaded.problem) {
    case SettingsProblem::None:
        return text;
    case SettingsProblem::NotFound:
        text = "No settings file found. Looked at:\n";
        break;
    case SettingsProblem::Unreadable:
        text = "The settings file " + loaded.path + " cannot be read (" + loaded.reason
               + "). Looked at:\n";
        break;
    // BadValue returns without the list of places, e.g. ending in: port in [ftp] is not a number
    // from 1 to 65535: "0".
    case SettingsProblem::BadValue:
        return "The settings file " + loaded.path + " cannot be used: " + badSettingText(loaded.bad)
               + ".\nRunning without a server until the value is mended.";
    }
    // Only NotFound and Unreadable reach this point, each followed by the places looked at, one
    // per indented line.
    for (const std::string& place : loaded.lookedAt)
        text += "  " + place + '\n';
    if (loaded.problem == SettingsProblem::NotFound)
        text += "An example is installed as " + loaded.example
                + "; this command copies it into place:\n  " + loaded.copyCommand + '\n';
    return text + "Running without a server until a settings file is given.";
}

} // namespace farrowlind
