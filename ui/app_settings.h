#pragma once

#include "core/program_settings.h"

#include <QString>

namespace farrowlind {

// The operator's contact details shown in the help and report texts.
struct ContactTexts {
    QString instantMessaging;
    QString phone;
    QString website;
    QString reportEmail;
};

struct AppSettings {
    // Present in the service mode; [database] and [ftp] are then left unread.
    std::optional<ServiceSettings> service;
    DatabaseSettings database;
    FtpSettings ftp;
    ContactTexts contact;
};

AppSettings appSettings(const ProgramSettings& settings);

// Finds and reads the settings file, FILE from --settings first. When there is none, it cannot
// be read or a value in it cannot be used, says so on the terminal and in a box (the places
// looked at and the example to copy, or the key and section of the value), and gives settings
// with no server set.
AppSettings loadAppSettings(const QString& commandLineFile);

} // namespace farrowlind
