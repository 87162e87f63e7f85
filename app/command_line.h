#pragma once

#include <QString>

class QCoreApplication;

namespace farrowlind {

struct CommandLine {
    QString settingsFile;   // --settings FILE, empty when not given
};

// Answers --help and --version on the terminal and ends the process, before the windowed
// application (and with it a display) is needed.
void answerInformationOptions(int argc, char** argv);

// The program's options, once the windowed application has taken out its own (-platform, ...).
// A wrong option is reported on the terminal and ends the process.
CommandLine parseCommandLine(const QCoreApplication& app);

} // namespace farrowlind
