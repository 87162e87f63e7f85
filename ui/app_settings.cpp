/*
 * Turns the loaded program settings into the settings the windows use and, when loading went
 * wrong, reports why on standard error and in a warning box. loadAppSettings looks in the places
 * built from the --settings file and the program's folder, then converts whatever settings came
 * back, so a problem still yields settings the program can start with. settingsProblemText chooses
 * between a bad value, a missing file and an unreadable one for the text of the box.
 */
#include "ui/app_settings.h"

#include "ui/user_dialogs.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace farrowlind {
namespace {

QString badValueText(const LoadedSettings& loaded)
{
    const BadSetting& bad = loaded.bad;
    // Only the key port gets the range wording; any other bad key is described as an address in
    // the wrong form.
    const QString what = bad.key == "port" ? QStringLiteral("不是 1 到 65535 之间的数字")
                                           : QStringLiteral("有一项不是 主机、主机:端口 或 [地址]:端口 的形式");
    // Names the file, the section, the key and the rejected value, so the user can find the line
    // to change.
    return QStringLiteral("设置文件 %1 中 [%2] 的 %3 %4：“%5”。")
        .arg(QString::fromStdString(loaded.path), QString::fromStdString(bad.section),
             QString::fromStdString(bad.key), what, QString::fromStdString(bad.value));
}

QString settingsProblemText(const LoadedSettings& loaded)
{
    // Every problem text ends with this note, whichever kind of problem it is.
    const QString runsWithout = QStringLiteral("\r\n\r\n程序将不连接服务器运行。");
    if (loaded.problem == SettingsProblem::BadValue)
        return badValueText(loaded) + runsWithout;
    QString text = loaded.problem == SettingsProblem::NotFound
                       ? QStringLiteral("找不到设置文件 farrowlind.ini。")
                       : QStringLiteral("无法读取设置文件 %1（%2）。")
                             .arg(QString::fromStdString(loaded.path),
                                  QString::fromStdString(loaded.reason));
    text += QStringLiteral("查找过的位置：");
    for (const std::string& place : loaded.lookedAt)
        text += QStringLiteral("\r\n") + QString::fromStdString(place);
    // Only a missing file adds the example's place and the command that copies it; a read failure
    // shows the path and the reason instead.
    if (loaded.problem == SettingsProblem::NotFound)
        text += QStringLiteral("\r\n\r\n示例设置文件安装在 %1，这条命令把它复制到位：\r\n%2")
                    .arg(QString::fromStdString(loaded.example),
                         QString::fromStdString(loaded.copyCommand));
    return text + runsWithout;
}

} // namespace

AppSettings appSettings(const ProgramSettings& settings)
{
    const ContactSettings& contact = settings.contact;
    // The contact strings become QStrings in the same order as the fields of ContactTexts.
    return {settings.service, settings.database, settings.ftp,
            {QString::fromStdString(contact.instantMessaging), QString::fromStdString(contact.phone),
             QString::fromStdString(contact.website), QString::fromStdString(contact.reportEmail)}};
}

AppSettings loadAppSettings(const QString& commandLineFile)
{
    const LoadedSettings loaded = loadProgramSettings(SettingsPlaces::fromEnvironment(
        QFile::encodeName(commandLineFile).toStdString(),
        QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString()));
    if (loaded.problem != SettingsProblem::None) {
        // The terminal gets the short description; the box gets the longer text, with no parent
        // window.
        std::fprintf(stderr, "farrowlind: %s\n", describeSettingsProblem(loaded).c_str());
        showMessage(nullptr, settingsProblemText(loaded), QStringLiteral("设置"), MessageIcon::Warning);
    }
    return appSettings(loaded.settings);
}

} // namespace farrowlind
