// The program's start and exit steps: one session, one seed file store, one main window whose
// closing ends the run.
#include "app/command_line.h"
#include "core/client_session.h"
#include "core/seed_file_store.h"
#include "ui/app_settings.h"
#include "ui/exit_signals.h"
#include "ui/fonts.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// Qt's own texts (the standard buttons, the file dialog) in the program's language.
void installQtTranslations(QApplication& app, QTranslator& translator)
{
    if (translator.load(QStringLiteral("qtbase_zh_CN"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&translator);
}

// What the process still holds once the main window has gone: the session's texts. The
// database connection was already closed by the main window.
void runExitSteps(farrowlind::ClientSession& session)
{
    session.userName.clear();
    session.userName.shrink_to_fit();
    session.points.clear();
    session.points.shrink_to_fit();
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
    farrowlind::ClientSession session(settings.database);
    farrowlind::SeedFileStore store(settings.ftp);
    {
        // The window applies the skin as the first step of its creation handler.
        farrowlind::MainWindow window(session, store, settings.contact);
        window.show();
        // Ctrl+C, SIGTERM and SIGHUP: every window closes as by its close box, and every
        // waiting loop (a box's, a dialog's) is left, so that nothing holds the end up.
        const farrowlind::ExitSignals endOnSignal([] {
            farrowlind::closeEveryWindow();
            QCoreApplication::exit(0);
        });
        app.exec();
    }
    runExitSteps(session);
    return 0;
}
