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
// live only in the file). A server whose port is unusable is left unset: it is never replaced
// by the default port.
ProgramSettings programSettings(const IniFile& file);

// A value that is there but cannot be used: a port that is not a number from 1 to 65535, or a
// host entry that is not host, host:port, [address] or [address]:port.
struct BadSetting {
    std::string section;
    std::string key;
    std::string value;   // the whole value of a port, the bad entry of a host list
};

std::optional<BadSetting> firstBadSetting(const IniFile& file);

enum class SettingsProblem { None, NotFound, Unreadable, BadValue };

struct LoadedSettings {
    ProgramSettings settings;
    SettingsProblem problem = SettingsProblem::None;
    std::string path;                    // the file used or tried, empty when none was found
    std::string reason;                  // why it could not be read
    BadSetting bad;                      // the value that cannot be used
    std::string example;                 // without a file: the installed example
    std::string copyCommand;             // and the command that copies it into place
    std::vector<std::string> lookedAt;
};

LoadedSettings loadProgramSettings(const SettingsPlaces& places);

// A one-paragraph explanation of a problem for the terminal: the places looked at, and for a
// missing file the installed example and the command that copies it into place; the key and
// section of a bad value.
std::string describeSettingsProblem(const LoadedSettings& loaded);

} // namespace farrowlind
