#pragma once

#include "server/connection_edge.h"
#include "server/core_pool.h"
#include "server/health_state.h"
#include "server/listing_spool.h"
#include "server/request_admission.h"
#include "server/metrics.h"
#include "server/problems.h"
#include "server/seed_file_cache.h"
#include "server/server_settings.h"
#include "server/web_service_parts.h"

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
// sit at the edge (connection_edge: connections, time, head and rates per address) and run
// before any handler; handlers decode, call the core and encode.
class CatalogueMemory;
class WebRoutes;
class CommunityRoutes;

class CatalogueServer : private WebServiceParts {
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
    using Action = LimitedAction;
    class RequestProcessor;

    void addRoutes();
    bool serveRequest(EdgeStream& stream, bool closeAfter, bool& closed);
    httplib::Server::HandlerResponse atEdge(const httplib::Request& request, httplib::Response& response);
    void logRequest(const httplib::Request& request, const httplib::Response& response);

    // WebServiceParts: what the web's routes share with the protobuf routes.
    CorePool& cores() override { return cores_; }
    const ServerSettings& settings() const override { return settings_; }
    bool admitted(Action action, const std::string& account) override;
    std::optional<Problem> logIn(const GbkText& account, const GbkText& password, wire::LoginReply& reply) override;
    std::optional<Problem> registerAccount(const wire::RegisterRequest& request) override;
    void sendCountedDownload(httplib::Response& response, SeedFileCache::Bytes body, const GbkText& id,
                             const std::string& key, const GbkText& user, const std::string& contentType) override;
    void noteUser(const GbkText& user) override;
    std::optional<GbkText> userOfToken(const std::optional<Token>& token, WorkerCore& core, Problem& problem) override;
    std::optional<std::string> sessionUser(const httplib::Request& request, WorkerCore& core,
                                           httplib::Response& response);

    void onHealth(const httplib::Request& request, httplib::Response& response);
    void onMetrics(const httplib::Request& request, httplib::Response& response);
    void onList(const httplib::Request& request, httplib::Response& response);
    void listWithoutFeed(const httplib::Request& request, httplib::Response& response);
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
    SeedFileCache::Bytes seedFile(WorkerCore& core, const GbkText& name) override;
    // The seed's bytes as the store holds them now, past the cache.
    SeedFileCache::Bytes storedFile(WorkerCore& core, const GbkText& name) override;
    void forgetSeedFile(const GbkText& name) override { seedFiles_.forget(name); }
    SeedFileCache::Bytes lookedUpFile(WorkerCore& core, const GbkText& id, httplib::Response& response);

    ServerSettings settings_;
    CorePool cores_;
    RequestAdmission admission_;
    Metrics metrics_;
    SeedFileCache seedFiles_;
    std::string scratchFolder_;   // downloads land here for a moment on their way through
    std::unique_ptr<RequestProcessor> http_;
    std::unique_ptr<ConnectionEdge> edge_;
    std::unique_ptr<ListingSpools> listings_;
    StoreHealth storeHealth_;
    std::unique_ptr<CatalogueMemory> memory_;
    std::unique_ptr<WebRoutes> web_;
    std::unique_ptr<CommunityRoutes> community_;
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
