#pragma once

#include "core/connection_settings.h"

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
    DatabaseSettings database;
    FtpSettings ftp;
    ContactTexts contact;
};

// The settings file: FARROWLIND_SETTINGS when set, else farrowlind.ini beside the program.
QString settingsFilePath();

// Reads the file; a missing key keeps its default (the passwords have none: they live only in
// the file).
AppSettings loadSettings(const QString& path);

} // namespace farrowlind
