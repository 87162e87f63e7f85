#pragma once

#include <optional>
#include <string>
#include <vector>

namespace farrowlind {

// What decides where the settings file is: the command line, the environment and the folder
// of the program file. Empty texts count as not given.
struct SettingsPlaces {
    std::string commandLineFile;   // --settings FILE
    std::string environmentFile;   // FARROWLIND_SETTINGS
    std::string configHome;        // XDG_CONFIG_HOME
    std::string home;              // HOME
    std::string configDirs;        // XDG_CONFIG_DIRS, ':'-separated
    std::string programFolder;

    static SettingsPlaces fromEnvironment(std::string commandLineFile, std::string programFolder);
};

// The files to try, in order. A file named on the command line or in FARROWLIND_SETTINGS is the
// only candidate: a mistyped name must be reported, not quietly replaced by another file.
std::vector<std::string> settingsCandidates(const SettingsPlaces& places);

struct SettingsLookup {
    std::optional<std::string> found;
    std::vector<std::string> lookedAt;
};

SettingsLookup findSettingsFile(const SettingsPlaces& places);

// The example settings file installed with the program (share/doc/farrowlind/farrowlind.ini
// of the program's prefix), found from the program's folder so that any prefix works.
std::string installedExample(const SettingsPlaces& places);

// The one shell command that copies the example to where the program looks first, creating the
// folder and leaving the copy readable by its owner alone: the passwords go into it.
std::string copyExampleCommand(const SettingsPlaces& places);

} // namespace farrowlind
