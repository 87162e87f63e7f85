#include "ui/app_settings.h"

#include "ui/user_dialogs.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace farrowlind {
namespace {

QString settingsProblemText(const LoadedSettings& loaded)
{
    QString text = loaded.problem == SettingsProblem::NotFound
                       ? QStringLiteral("找不到设置文件 farrowlind.ini。")
                       : QStringLiteral("无法读取设置文件 %1（%2）。")
                             .arg(QString::fromStdString(loaded.path),
                                  QString::fromStdString(loaded.reason));
    text += QStringLiteral("查找过的位置：");
    for (const std::string& place : loaded.lookedAt)
        text += QStringLiteral("\r\n") + QString::fromStdString(place);
    return text + QStringLiteral("\r\n\r\n程序将不连接服务器运行。");
}

} // namespace

AppSettings appSettings(const ProgramSettings& settings)
{
    const ContactSettings& contact = settings.contact;
    return {settings.database, settings.ftp,
            {QString::fromStdString(contact.instantMessaging), QString::fromStdString(contact.phone),
             QString::fromStdString(contact.website), QString::fromStdString(contact.reportEmail)}};
}

AppSettings loadAppSettings(const QString& commandLineFile)
{
    const LoadedSettings loaded = loadProgramSettings(SettingsPlaces::fromEnvironment(
        QFile::encodeName(commandLineFile).toStdString(),
        QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString()));
    if (loaded.problem != SettingsProblem::None) {
        std::fprintf(stderr, "farrowlind: %s\n", describeSettingsProblem(loaded).c_str());
        showMessage(nullptr, settingsProblemText(loaded), QStringLiteral("设置"), MessageIcon::Warning);
    }
    return appSettings(loaded.settings);
}

} // namespace farrowlind
