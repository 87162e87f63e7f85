#include "core/program_settings.h"

#include <charconv>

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
    std::uint32_t port = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
    if (error == std::errc() && end == text->data() + text->size() && port > 0 && port < 65536)
        destination = port;
}

} // namespace

ProgramSettings programSettings(const IniFile& file)
{
    ProgramSettings settings;
    DatabaseSettings& database = settings.database;
    database.host = localHost;
    database.user = "farrowlind";
    read(file, "database", "host", database.host);
    readPort(file, "database", database.port);
    read(file, "database", "user", database.user);
    read(file, "database", "password", database.password);
    read(file, "database", "name", database.database);

    FtpSettings& ftp = settings.ftp;
    ftp.host = localHost;
    ftp.user = "farrowlind";
    read(file, "ftp", "host", ftp.host);
    readPort(file, "ftp", ftp.port);
    read(file, "ftp", "user", ftp.user);
    read(file, "ftp", "password", ftp.password);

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
