#pragma once

#include "core/connection_settings.h"
#include "core/ini_file.h"
#include "core/settings_lookup.h"

#include <optional>
#include <string>
#include <vector>

namespace farrowlind {

// The operator's contact details shown in the help and report texts, as UTF-8.
struct ContactSettings {
    std::string instantMessaging = "10000";
    std::string phone = "13800000000";
    std::string website = "https://example.com";
    std::string reportEmail = "report@example.com";
};

// Everything the settings file holds. Default-constructed, no server is set: the session then
// runs as with an unreachable one.
struct ProgramSettings {
    // Present when the file has a [service] section: the service then serves everything and
    // [database] and [ftp] are not read.
    std::optional<ServiceSettings> service;
    DatabaseSettings database;
    FtpSettings ftp;
    ContactSettings contact;
};

// The values of a read file; a missing key keeps its default (the passwords have none: they
// live only in the file).
ProgramSettings programSettings(const IniFile& file);

enum class SettingsProblem { None, NotFound, Unreadable };

struct LoadedSettings {
    ProgramSettings settings;
    SettingsProblem problem = SettingsProblem::None;
    std::string path;                    // the file used or tried, empty when none was found
    std::string reason;                  // why it could not be read
    std::vector<std::string> lookedAt;
};

LoadedSettings loadProgramSettings(const SettingsPlaces& places);

// A one-paragraph explanation of a problem for the terminal, naming the places looked at.
std::string describeSettingsProblem(const LoadedSettings& loaded);

} // namespace farrowlind
