#pragma once

#include "server/core_pool.h"
#include "server/login_throttle.h"
#include "server/metrics.h"
#include "server/problems.h"
#include "server/rate_limiter.h"
#include "server/seed_file_cache.h"
#include "server/server_settings.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace farrowlind::service {

// The catalogue service: the routes of docs/protocol.md over the core's operations. Limits
// (body size, time-outs, queue, rates) sit at the edge and run before any handler; handlers
// decode, call the core and encode.
class CatalogueServer {
public:
    explicit CatalogueServer(ServerSettings settings);
    ~CatalogueServer();
    CatalogueServer(const CatalogueServer&) = delete;
    CatalogueServer& operator=(const CatalogueServer&) = delete;

    // False with a reason when the address cannot be bound or the certificate not loaded.
    bool bind(std::string& error);
    std::uint32_t port() const { return boundPort_; }
    // Serves until stop(); returns false when serving failed.
    bool run();
    void stop();

private:
    enum class Action { Register, LogIn, Publish, Download };

    void addRoutes();
    httplib::Server::HandlerResponse atEdge(const httplib::Request& request, httplib::Response& response);
    void logRequest(const httplib::Request& request, const httplib::Response& response);

    bool admitted(Action action, const std::string& account);
    std::optional<std::string> sessionUser(const httplib::Request& request, WorkerCore& core,
                                           httplib::Response& response);

    void onHealth(const httplib::Request& request, httplib::Response& response);
    void onMetrics(const httplib::Request& request, httplib::Response& response);
    void onList(const httplib::Request& request, httplib::Response& response);
    void onChanges(const httplib::Request& request, httplib::Response& response);
    void trimChangeLogNow(DbGateway& db);
    void onLookup(const httplib::Request& request, httplib::Response& response);
    void onDownload(const httplib::Request& request, httplib::Response& response);
    void onContents(const httplib::Request& request, httplib::Response& response);
    void onPublish(const httplib::Request& request, httplib::Response& response);
    void onRegister(const httplib::Request& request, httplib::Response& response);
    void onLogIn(const httplib::Request& request, httplib::Response& response);
    void onLogOut(const httplib::Request& request, httplib::Response& response);

    // The seed's bytes, from the cache or else from the store; null when the store failed.
    SeedFileCache::Bytes seedFile(WorkerCore& core, const GbkText& name);
    SeedFileCache::Bytes lookedUpFile(WorkerCore& core, const GbkText& id, httplib::Response& response);

    ServerSettings settings_;
    std::unique_ptr<httplib::Server> http_;
    CorePool cores_;
    RateLimiter rates_;
    // Wrong passwords slow down their own account and address; login_per_account bounds them
    // per account over all addresses.
    LoginThrottle logIns_{LoginThrottle::Policy{.accountFailuresPerMinute = settings_.limits.logIn.perAccount}};
    Metrics metrics_;
    SeedFileCache seedFiles_;
    std::string scratchFolder_;   // downloads land here for a moment on their way through
    std::uint32_t boundPort_ = 0;
    std::atomic<std::int64_t> lastTrimMinute_{-1};

    // Closes idle store connections now and then while the server runs.
    void tidyWhileRunning();
    std::thread tidier_;
    std::mutex tidierMutex_;
    std::condition_variable tidierWake_;
    bool stopping_ = false;
};

void answerProblem(httplib::Response& response, Problem problem);

} // namespace farrowlind::service
