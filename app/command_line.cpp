#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace farrowlind {
namespace {

constexpr int usageError = 2;

const QCommandLineOption settingsOption(QStringLiteral("settings"),
                                        QStringLiteral("Read the settings from <file>."),
                                        QStringLiteral("file"));

// The options that the windowed application and its X11 platform take out of the command line
// themselves; known here only so that they are not reported as unknown.
void addWindowSystemOptions(QCommandLineParser& parser)
{
    const char* const withValue[] = {
        "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
        "qwindowtitle", "title", "qwindowicon", "icon", "session", "display", "name", "visual",
        "style", "stylesheet", "qmljsdebugger",
    };
    const char* const flags[] = {"reverse", "sync", "nograb", "dograb", "widgetcount", "testability"};
    for (const char* name : withValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : flags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

void describe(QCommandLineParser& parser)
{
    QCoreApplication::setApplicationName(QStringLiteral("farrowlind"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FARROWLIND_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(FARROWLIND_APP_ID));
    parser.setApplicationDescription(
        QStringLiteral("Browse, download and publish BitTorrent seed files of a shared catalogue."));
    // The window system's options are written with one dash ("-platform offscreen").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(settingsOption);
    addWindowSystemOptions(parser);
}

[[noreturn]] void failUsage(const QString& problem)
{
    std::fprintf(stderr, "farrowlind: %s\nTry 'farrowlind --help' for the options.\n",
                 qPrintable(problem));
    std::exit(usageError);
}

} // namespace

CommandLine parseCommandLine(int argc, char** argv)
{
    // A plain application reads the arguments as the windowed one would, and needs no display.
    // It gets its own copy of the list, which it may shorten.
    std::vector<char*> arguments(argv, argv + argc);
    arguments.push_back(nullptr);
    const QCoreApplication plain(argc, arguments.data());
    QCommandLineParser parser;
    describe(parser);
    if (!parser.parse(plain.arguments()))
        failUsage(parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp();
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (const QStringList stray = parser.positionalArguments(); !stray.isEmpty())
        failUsage(QStringLiteral("Unexpected argument '%1'.").arg(stray.front()));
    return {parser.value(settingsOption)};
}

} // namespace farrowlind
