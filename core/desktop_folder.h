#pragma once

#include "core/gbk_text.h"

namespace farrowlind {

// What the desktop folder is looked up from; a value of its own so that tests can point it at a
// folder of theirs.
struct DesktopLookup {
    LocalPath home;           // $HOME
    LocalPath configHome;     // $XDG_CONFIG_HOME, or home + "/.config"

    static DesktopLookup fromEnvironment();
};

// The desktop folder named by the XDG user directories (user-dirs.dirs), else home/Desktop; it
// must exist, and it ends with '/'. The empty text when there is none.
LocalPath userDesktopFolder(const DesktopLookup& lookup);

} // namespace farrowlind
