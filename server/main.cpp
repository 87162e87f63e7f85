// Usage: farrowlind-server --settings FILE [migrate --admin FILE | grant-moderator NAME | revoke-moderator NAME] — the catalogue service (docs/protocol.md), or the move of a catalogue to it (deploy/README.md).
#include "server/catalogue_migration.h"
#include "server/catalogue_server.h"
#include "server/community_store.h"
#include "server/core_pool.h"
#include "server/server_settings.h"

#include <google/protobuf/stubs/common.h>
#include <signal.h>
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

using namespace farrowlind::service;

namespace {

// SIGTERM and SIGINT end the service cleanly; they are taken by a thread of their own.
std::thread stopOnSignal(CatalogueServer& server, sigset_t signals)
{
    // server is captured by reference, so main joins this thread before server is destroyed.
    return std::thread([&server, signals] {
        int received = 0;
        // sigwait works here because main blocked these signals before any thread was started.
        sigwait(&signals, &received);
        server.stop();
    });
}

const char* const usage =
    "usage: farrowlind-server --settings FILE              serve the catalogue\n"
    "       farrowlind-server --settings FILE migrate --admin ADMIN_FILE\n"
    "                                                      move the catalogue to the service\n"
    "       farrowlind-server --settings FILE grant-moderator NAME | revoke-moderator NAME\n"
    "                                                      name a moderator, or no longer\n"
    "       farrowlind-server --version | --help\n";

struct CommandLine {
    std::string settingsPath;
    bool migrate = false;
    std::string adminPath;
    std::string moderatorCommand;   // grant-moderator or revoke-moderator
    std::string moderatorName;
};

// nullopt when the command line is not one of the usage's forms.
std::optional<CommandLine> readCommandLine(int argc, char** argv)
{
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        // Each option is taken at most once, and an option missing its value falls through to
        // rejection.
        if (std::strcmp(argv[i], "--settings") == 0 && i + 1 < argc && line.settingsPath.empty())
            line.settingsPath = argv[++i];
        else if (std::strcmp(argv[i], "migrate") == 0 && !line.migrate)
            line.migrate = true;
        else if ((std::strcmp(argv[i], "grant-moderator") == 0 || std::strcmp(argv[i], "revoke-moderator") == 0)
                 && i + 1 < argc && line.moderatorCommand.empty() && !line.migrate) {
            line.moderatorCommand = argv[i];
            line.moderatorName = argv[++i];
        } else if (std::strcmp(argv[i], "--admin") == 0 && i + 1 < argc && line.migrate && line.adminPath.empty())
            line.adminPath = argv[++i];
        else
            return std::nullopt;
    }
    // migrate and --admin must come together. For example, "--settings s migrate" leaves adminPath
    // empty and is rejected.
    if (line.settingsPath.empty() || line.migrate != !line.adminPath.empty()
        || (line.migrate && !line.moderatorCommand.empty()))
        return std::nullopt;
    return line;
}

int migrate(const ServerSettings& settings, const std::string& adminPath)
{
    const MigrationSettingsResult migration = loadMigrationSettings(adminPath);
    if (!migration.error.empty()) {
        std::fprintf(stderr, "farrowlind-server: %s\n", migration.error.c_str());
        // Exit code 2 marks a bad command line or bad settings, and 1 marks a failure at run time.
        return 2;
    }
    return migrateCatalogue(settings, migration.settings, stdout);
}

// The state lives in the database, so every node of a cluster sees it at once; the name is
// the account's as the catalogue stores it (GBK bytes, as the terminal gives them).
int nameModerator(const ServerSettings& settings, const std::string& command, const std::string& name)
{
    // The name is checked before any connection to the database is made.
    if (name.empty() || name.size() > 255) {
        std::fprintf(stderr, "farrowlind-server: %s: an account name is 1 to 255 bytes\n", command.c_str());
        return 2;
    }
    WorkerCore core(settings.database, settings.ftp);
    if (!core.readyDatabase()) {
        std::fprintf(stderr, "farrowlind-server: cannot reach the database of [database]\n");
        return 1;
    }
    CommunityStore store(core.session.db);
    const bool grant = command == "grant-moderator";
    switch (grant ? store.grantModerator(name) : store.revokeModerator(name)) {
    // An unchanged state is reported as success, so running grant or revoke twice still exits 0.
    case CommunityStore::Outcome::Done:
    case CommunityStore::Outcome::Unchanged:
        std::printf("%s %s\n", name.c_str(), grant ? "is a moderator" : "is no longer a moderator");
        return 0;
    case CommunityStore::Outcome::NotFound:
        std::fprintf(stderr, "farrowlind-server: %s: %s\n", name.c_str(),
                     grant ? "no such account" : "not a moderator");
        return 1;
    // Any other outcome from the store counts as a refusal.
    default:
        std::fprintf(stderr, "farrowlind-server: the database refused the change (has migrate run?)\n");
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // --version and --help work only as the sole argument; anywhere else readCommandLine rejects
    // them.
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        if (std::strcmp(argv[1], "--version") == 0)
            std::printf("farrowlind-server %s\n", FARROWLIND_VERSION);
        else
            std::fputs(usage, stdout);
        return 0;
    }
    const std::optional<CommandLine> line = readCommandLine(argc, argv);
    if (!line) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string& settingsPath = line->settingsPath;
    ServerSettingsResult loaded = loadServerSettings(settingsPath);
    if (!loaded.error.empty()) {
        std::fprintf(stderr, "farrowlind-server: %s: %s\n", settingsPath.c_str(), loaded.error.c_str());
        return 2;
    }
    // The one-off commands return before libsodium, the signal mask and the server are set up.
    if (line->migrate)
        return migrate(loaded.settings, line->adminPath);
    if (!line->moderatorCommand.empty())
        return nameModerator(loaded.settings, line->moderatorCommand, line->moderatorName);

    // Stops the program if the protobuf headers it was built with do not match the linked library.
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // Session tokens and temporary names draw on it from many threads: set up once, first.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "farrowlind-server: cannot set up libsodium\n");
        return 1;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Threads created later, including the server's own threads, inherit this mask, so SIGTERM and
    // SIGINT reach only the signal thread's sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that goes away mid-answer must not end the process.
    signal(SIGPIPE, SIG_IGN);

    // A missing hidden store is only warned about; the service still starts.
    if (!loaded.settings.hiddenStore)
        std::fprintf(stderr, "farrowlind-server: no [hidden_store] account: moderators cannot hide or restore seeds\n");
    CatalogueServer server(std::move(loaded.settings));
    std::string error;
    if (!server.bind(error)) {
        std::fprintf(stderr, "farrowlind-server: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "farrowlind-server: listening on port %u\n", server.port());
    std::thread signalThread = stopOnSignal(server, signals);
    const bool served = server.run();
    if (!served)
        std::fprintf(stderr, "farrowlind-server: serving failed\n");
    // If run ended without a signal, the signal thread is still in sigwait; SIGTERM wakes it so
    // the join can return, and its stop call then finds the server already done.
    pthread_kill(signalThread.native_handle(), SIGTERM);
    signalThread.join();
    return served ? 0 : 1;
}
