#pragma once

#include "server/community_store.h"
#include "server/problems.h"
#include "server/web_routes.h"
#include "server/web_service_parts.h"

#include <httplib.h>

#include <optional>
#include <string>

namespace farrowlind::service {

// The route name of a community request for rates, metrics and logs ("thanks", "report",
// "user-page", "moderate", "community"), from either face; empty for none.
std::string communityRouteOf(const std::string& method, const std::string& path);

// Thanks, reports, user pages and moderation (docs/protocol.md, "Community"): the program's
// protobuf routes and the web's JSON routes over the same store operations. Moderation is the
// web's only; every moderation route checks the session, then that its user is a moderator.
class CommunityRoutes {
public:
    CommunityRoutes(WebServiceParts& service, WebRoutes& web);
    void addRoutes(httplib::Server& http);

private:
    // The program's routes.
    void onReasons(const httplib::Request& request, httplib::Response& response);
    void onThanks(const httplib::Request& request, httplib::Response& response);
    void onThank(const httplib::Request& request, httplib::Response& response);
    void onReport(const httplib::Request& request, httplib::Response& response);
    void onUserPage(const httplib::Request& request, httplib::Response& response);
    // The web's.
    void onWebReasons(const httplib::Request& request, httplib::Response& response);
    void onWebThanks(const httplib::Request& request, httplib::Response& response, bool give);
    void onWebReport(const httplib::Request& request, httplib::Response& response);
    void onWebUserPage(const httplib::Request& request, httplib::Response& response);
    void onReports(const httplib::Request& request, httplib::Response& response);
    void onLog(const httplib::Request& request, httplib::Response& response);
    enum class Act { Hide, Restore, Lock, Unlock, Close };
    void onModerate(Act act, const httplib::Request& request, httplib::Response& response);
    CommunityStore::Outcome moveSeed(Act act, CommunityStore& store, std::uint64_t id, const GbkText& user,
                                     const GbkText& reason);

    // The program's session user, from its bearer token.
    std::optional<GbkText> tokenUser(const httplib::Request& request, WorkerCore& core, Problem& problem);
    // The web's session user when a moderator: otherwise the problem (401, 403 or 503).
    std::optional<GbkText> moderator(const httplib::Request& request, WorkerCore& core, Problem& problem);

    WebServiceParts& service_;
    WebRoutes& web_;
};

} // namespace farrowlind::service
