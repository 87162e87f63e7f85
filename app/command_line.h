#pragma once

#include <QString>

namespace farrowlind {

struct CommandLine {
    QString settingsFile;   // --settings FILE, empty when not given
};

// Reads the program's options before the windowed application exists, so that none of the
// answers needs a display: --help and --version are printed on the terminal and end the process
// with 0; an unknown option, a missing value or a stray argument is reported there and ends it
// with 2. The window system's own options (-platform, -style, ...) are let through for the
// application to take.
CommandLine parseCommandLine(int argc, char** argv);

} // namespace farrowlind
