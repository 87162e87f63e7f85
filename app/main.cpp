// The program's start and exit steps: one catalogue access (the service's client, or the
// session and seed file store of the direct mode), one main window whose closing ends the run.
#include "app/command_line.h"
#include "core/catalogue_access.h"
#include "core/service_client.h"
#include "ui/app_settings.h"
#include "ui/exit_signals.h"
#include "ui/fonts.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace {

// Qt's own texts (the standard buttons, the file dialog) in the program's language.
void installQtTranslations(QApplication& app, QTranslator& translator)
{
    if (translator.load(QStringLiteral("qtbase_zh_CN"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&translator);
}

// The settings decide the mode: with [service] the program talks to the service alone.
std::unique_ptr<farrowlind::CatalogueAccess> catalogueAccessFor(const farrowlind::AppSettings& settings)
{
    if (settings.service)
        return std::make_unique<farrowlind::ServiceClient>(*settings.service);
    return std::make_unique<farrowlind::DirectCatalogueAccess>(settings.database, settings.ftp);
}

} // namespace

int main(int argc, char** argv)
{
    const farrowlind::CommandLine commandLine = farrowlind::parseCommandLine(argc, argv);
    QApplication app(argc, argv);

    QTranslator qtTexts;
    installQtTranslations(app, qtTexts);
    farrowlind::installFontFallbacks();

    // Read before the working directory moves, so that relative settings paths mean what the
    // user typed.
    const farrowlind::AppSettings settings = farrowlind::loadAppSettings(commandLine.settingsFile);
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    // Destroyed with its texts (the user's name and points) once the main window has gone and
    // closed its connections.
    const std::unique_ptr<farrowlind::CatalogueAccess> access = catalogueAccessFor(settings);
    {
        // The window applies the skin as the first step of its creation handler.
        farrowlind::MainWindow window(*access, settings.contact);
        window.show();
        // Ctrl+C, SIGTERM and SIGHUP: every window closes as by its close box, and every
        // waiting loop (a box's, a dialog's) is left, so that nothing holds the end up.
        const farrowlind::ExitSignals endOnSignal([] {
            farrowlind::closeEveryWindow();
            QCoreApplication::exit(0);
        });
        app.exec();
    }
    return 0;
}
