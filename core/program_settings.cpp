#include "core/program_settings.h"

#include "core/host_list.h"

namespace farrowlind {
namespace {

constexpr const char* localHost = "127.0.0.1";

void read(const IniFile& file, const char* section, const char* key, std::string& destination)
{
    if (auto value = file.value(section, key))
        destination = std::move(*value);
}

void readPort(const IniFile& file, const char* section, std::uint32_t& destination)
{
    const auto text = file.value(section, "port");
    if (!text)
        return;
    if (const auto port = parsePort(*text))
        destination = *port;
}

// A value other than the three named ones counts as required: a mistyped setting may cost the
// connection, never the protection.
void readTls(const IniFile& file, const char* section, TlsSettings& destination)
{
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
    destination.host = localHost;
    destination.user = "farrowlind";
    read(file, section, "host", destination.host);
    readPort(file, section, destination.port);
    read(file, section, "user", destination.user);
    read(file, section, "password", destination.password);
    readTls(file, section, destination.tls);
}

} // namespace

ProgramSettings programSettings(const IniFile& file)
{
    ProgramSettings settings;
    if (auto url = file.value("service", "url")) {
        settings.service = ServiceSettings{std::move(*url), {}, {}};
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

LoadedSettings loadProgramSettings(const SettingsPlaces& places)
{
    LoadedSettings loaded;
    SettingsLookup lookup = findSettingsFile(places);
    loaded.lookedAt = std::move(lookup.lookedAt);
    if (!lookup.found) {
        loaded.problem = SettingsProblem::NotFound;
        return loaded;
    }
    loaded.path = std::move(*lookup.found);
    const IniReadResult read = readIniFile(loaded.path);
    if (!read.error.empty()) {
        loaded.problem = SettingsProblem::Unreadable;
        loaded.reason = read.error;
        return loaded;
    }
    loaded.settings = programSettings(read.file);
    return loaded;
}

std::string describeSettingsProblem(const LoadedSettings& loaded)
{
    std::string text;
    if (loaded.problem == SettingsProblem::NotFound)
        text = "No settings file found. Looked at:\n";
    else if (loaded.problem == SettingsProblem::Unreadable)
        text = "The settings file " + loaded.path + " cannot be read (" + loaded.reason
               + "). Looked at:\n";
    else
        return text;
    for (const std::string& place : loaded.lookedAt)
        text += "  " + place + '\n';
    return text + "Running without a server until a settings file is given.";
}

} // namespace farrowlind
