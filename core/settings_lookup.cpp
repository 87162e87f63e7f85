/*
 * Works out where the program's settings file lives and builds the shell command that creates it
 * from the installed example. settingsCandidates orders the paths. A file from the command line or
 * the environment stands alone. Otherwise the order is XDG_CONFIG_HOME (or HOME/.config), each
 * XDG_CONFIG_DIRS entry, then the program folder. findSettingsFile tries them in that order,
 * recording each one, and copyExampleCommand targets the first candidate.
 */
#include "core/settings_lookup.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace farrowlind {
namespace {

constexpr const char* fileName = "farrowlind.ini";
constexpr const char* programFolderName = "farrowlind";
constexpr const char* defaultConfigDirs = "/etc/xdg";

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable reads as empty, and SettingsPlaces treats empty as not given.
    return value ? value : "";
}

// The base directory rules: relative paths are invalid and ignored.
bool isAbsolute(const std::string& path)
{
    return !path.empty() && path.front() == '/';
}

std::string inConfigFolder(const std::string& base)
{
    return base + '/' + programFolderName + '/' + fileName;
}

// A path as one shell word: plain paths as they are, any other in single quotes.
std::string shellWord(const std::string& path)
{
    constexpr std::string_view plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789/._-+,:@%";
    if (!path.empty() && path.find_first_not_of(plain) == std::string::npos)
        return path;
    // An empty path also lands here and becomes the word ''.
    std::string quoted = "'";
    for (const char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + '\'';
}

} // namespace

SettingsPlaces SettingsPlaces::fromEnvironment(std::string commandLineFile, std::string programFolder)
{
    return {std::move(commandLineFile), environment("FARROWLIND_SETTINGS"),
            environment("XDG_CONFIG_HOME"), environment("HOME"), environment("XDG_CONFIG_DIRS"),
            std::move(programFolder)};
}

std::vector<std::string> settingsCandidates(const SettingsPlaces& places)
{
    if (!places.commandLineFile.empty())
        return {places.commandLineFile};
    if (!places.environmentFile.empty())
        return {places.environmentFile};

    std::vector<std::string> candidates;
    if (isAbsolute(places.configHome))
        candidates.push_back(inConfigFolder(places.configHome));
    else if (isAbsolute(places.home))
        candidates.push_back(inConfigFolder(places.home + "/.config"));

    // An empty XDG_CONFIG_DIRS falls back to /etc/xdg.
    const std::string dirs = places.configDirs.empty() ? defaultConfigDirs : places.configDirs;
    std::size_t start = 0;
    // The <= lets the piece after the last ':' be read, so "/a::/b" yields /a, an empty piece that
    // isAbsolute drops, and /b. When find gives npos, start moves past size and the loop ends.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        if (isAbsolute(dir))
            candidates.push_back(inConfigFolder(dir));
        start = end + 1;
    }

    if (!places.programFolder.empty())
        candidates.push_back(places.programFolder + '/' + fileName);
    return candidates;
}

SettingsLookup findSettingsFile(const SettingsPlaces& places)
{
    SettingsLookup lookup;
    for (std::string& candidate : settingsCandidates(places)) {
        lookup.lookedAt.push_back(candidate);
        // The error_code overload keeps an unreadable path from throwing: it counts as absent and
        // the search moves on.
        std::error_code ignored;
        if (std::filesystem::exists(candidate, ignored)) {
            lookup.found = std::move(candidate);
            break;
        }
    }
    return lookup;
}

std::string installedExample(const SettingsPlaces& places)
{
    // lexically_normal folds "." and ".." segments without touching the disk.
    const std::filesystem::path folder = places.programFolder.empty() ? "." : places.programFolder;
    return (folder / FARROWLIND_EXAMPLE_FROM_PROGRAM).lexically_normal().string();
}

std::string copyExampleCommand(const SettingsPlaces& places)
{
    const std::vector<std::string> candidates = settingsCandidates(places);
    // The result is an empty command when no candidate is known.
    if (candidates.empty())
        return {};
    // A relative name that began with '-' would read as an option.
    const std::string& destination = candidates.front();
    // install -D creates the missing parent folders, and -m 600 leaves the copy readable and
    // writable by its owner alone.
    return "install -D -m 600 " + shellWord(installedExample(places)) + ' '
           + shellWord(isAbsolute(destination) ? destination : "./" + destination);
}

} // namespace farrowlind
