#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>

namespace farrowlind {
namespace {

const QCommandLineOption settingsOption(QStringLiteral("settings"),
                                        QStringLiteral("Read the settings from <file>."),
                                        QStringLiteral("file"));

void describe(QCommandLineParser& parser)
{
    QCoreApplication::setApplicationName(QStringLiteral("farrowlind"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FARROWLIND_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(FARROWLIND_APP_ID));
    parser.setApplicationDescription(
        QStringLiteral("Browse, download and publish BitTorrent seed files of a shared catalogue."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(settingsOption);
}

} // namespace

void answerInformationOptions(int argc, char** argv)
{
    const QCoreApplication plain(argc, argv);
    QCommandLineParser parser;
    describe(parser);
    // Other options, the window system's included, are checked once the real application runs.
    parser.parse(plain.arguments());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp();
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
}

CommandLine parseCommandLine(const QCoreApplication& app)
{
    QCommandLineParser parser;
    describe(parser);
    parser.process(app);
    return {parser.value(settingsOption)};
}

} // namespace farrowlind
