#include "ui/app_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace farrowlind {
namespace {

GbkText latin1(const QSettings& file, const QString& key, const char* fallback)
{
    return file.value(key, QString::fromLatin1(fallback)).toString().toStdString();
}

std::uint32_t port(const QSettings& file, const QString& key, std::uint32_t fallback)
{
    bool ok = false;
    const uint value = file.value(key).toUInt(&ok);
    return ok && value > 0 && value < 65536 ? value : fallback;
}

} // namespace

QString settingsFilePath()
{
    const QString fromEnvironment = qEnvironmentVariable("FARROWLIND_SETTINGS");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("farrowlind.ini"));
}

AppSettings loadSettings(const QString& path)
{
    const QSettings file(path, QSettings::IniFormat);
    AppSettings settings;
    settings.database.host = latin1(file, "database/host", "127.0.0.1");
    settings.database.port = port(file, "database/port", 3306);
    settings.database.user = latin1(file, "database/user", "farrowlind");
    settings.database.password = latin1(file, "database/password", "");
    settings.database.database = latin1(file, "database/name", "dunmerecat");
    settings.ftp.host = latin1(file, "ftp/host", "127.0.0.1");
    settings.ftp.port = port(file, "ftp/port", 21);
    settings.ftp.user = latin1(file, "ftp/user", "farrowlind");
    settings.ftp.password = latin1(file, "ftp/password", "");
    settings.contact.instantMessaging = file.value("contact/instant_messaging", "10000").toString();
    settings.contact.phone = file.value("contact/phone", "13800000000").toString();
    settings.contact.website = file.value("contact/website", "https://example.com").toString();
    settings.contact.reportEmail = file.value("contact/report_email", "report@example.com").toString();
    return settings;
}

} // namespace farrowlind
