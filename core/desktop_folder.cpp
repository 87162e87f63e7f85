/*
 * Finds the user's desktop folder: first the XDG_DESKTOP_DIR entry of user-dirs.dirs under the
 * config home, if it names an existing folder, then home/Desktop if that exists, else the empty
 * text. DesktopLookup::fromEnvironment fills home and config home from the environment, while
 * userDesktopFolder reads only the lookup it is given.
 */
#include "core/desktop_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace farrowlind {
namespace {

bool isFolder(const LocalPath& path)
{
    std::error_code error;
    // The error_code overload keeps a missing or unreadable path from throwing, so such a path
    // reads as no folder.
    return !path.empty() && std::filesystem::is_directory(path, error);
}

// The XDG_DESKTOP_DIR line of user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Desktop" or an absolute path.
std::optional<LocalPath> xdgDesktopEntry(const DesktopLookup& lookup)
{
    std::ifstream file(lookup.configHome + "/user-dirs.dirs");
    const std::string key = "XDG_DESKTOP_DIR=\"";
    std::string line;
    std::optional<LocalPath> entry;
    // Every matching line is read and the last one with an absolute value wins. A file that cannot
    // be opened gives no lines and so nullopt.
    while (std::getline(file, line)) {
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // Only a leading "$HOME" is expanded: "$HOME/Desktop" with home "/home/u" becomes
        // "/home/u/Desktop", while a relative value is skipped by the check below.
        if (value.rfind("$HOME", 0) == 0)
            value = lookup.home + value.substr(5);
        if (!value.empty() && value.front() == '/')
            entry = value;
    }
    return entry;
}

LocalPath withTrailingSeparator(LocalPath path)
{
    // Both callers pass only a folder that exists, so path is never empty here.
    if (path.back() != '/')
        path += '/';
    return path;
}

} // namespace

DesktopLookup DesktopLookup::fromEnvironment()
{
    DesktopLookup lookup;
    if (const char* home = std::getenv("HOME"))
        lookup.home = home;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // An unset or empty XDG_CONFIG_HOME falls back to home + "/.config". With no HOME that gives
    // "/.config".
    lookup.configHome = configHome && *configHome ? configHome : lookup.home + "/.config";
    return lookup;
}

LocalPath userDesktopFolder(const DesktopLookup& lookup)
{
    if (const auto entry = xdgDesktopEntry(lookup); entry && isFolder(*entry))
        return withTrailingSeparator(*entry);
    if (!lookup.home.empty() && isFolder(lookup.home + "/Desktop"))
        return withTrailingSeparator(lookup.home + "/Desktop");
    return {};
}

} // namespace farrowlind
