// Usage: farrowlind-server --settings FILE — the catalogue service (docs/protocol.md).
#include "server/catalogue_server.h"
#include "server/server_settings.h"

#include <google/protobuf/stubs/common.h>
#include <signal.h>
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using namespace farrowlind::service;

namespace {

// SIGTERM and SIGINT end the service cleanly; they are taken by a thread of their own.
std::thread stopOnSignal(CatalogueServer& server, sigset_t signals)
{
    return std::thread([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    });
}

} // namespace

int main(int argc, char** argv)
{
    std::string settingsPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--settings") == 0 && i + 1 < argc)
            settingsPath = argv[++i];
        else {
            std::fprintf(stderr, "usage: farrowlind-server --settings FILE\n");
            return 2;
        }
    }
    if (settingsPath.empty()) {
        std::fprintf(stderr, "usage: farrowlind-server --settings FILE\n");
        return 2;
    }
    ServerSettingsResult loaded = loadServerSettings(settingsPath);
    if (!loaded.error.empty()) {
        std::fprintf(stderr, "farrowlind-server: %s: %s\n", settingsPath.c_str(), loaded.error.c_str());
        return 2;
    }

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
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that goes away mid-answer must not end the process.
    signal(SIGPIPE, SIG_IGN);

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
    pthread_kill(signalThread.native_handle(), SIGTERM);
    signalThread.join();
    return served ? 0 : 1;
}
