#pragma once

#include "server/catalogue_memory.h"
#include "server/problems.h"
#include "server/web_service_parts.h"

#include <httplib.h>

#include <map>
#include <optional>
#include <string>

namespace farrowlind::service {

// The route name of a web request for rates, metrics and logs: the names of the program's
// routes where the web does the same thing (login, register, publish, download, contents), so
// that both faces share one bucket; empty for no web route.
std::string webRouteOf(const std::string& method, const std::string& path);

// The catalogue on the web: its pages and their assets, served from files read once at start,
// and the JSON routes they call (docs/protocol.md, "The web"). Sessions live in a cookie; every
// request that changes something must come from the service's own pages.
// What every web reply shares: the security headers, JSON bodies and problems, and the row as
// the pages read it.
void secure(httplib::Response& response);
void answerJson(httplib::Response& response, int status, const google::protobuf::Message& message);
void answerWebProblem(httplib::Response& response, Problem problem);
// A JSON body into its message; false for another type, a malformed body or an unknown field.
bool readJson(const httplib::Request& request, google::protobuf::Message& message);
wire::WebSeedRow webRow(const ListedRow& row);

class WebRoutes {
public:
    WebRoutes(WebServiceParts& service, CatalogueMemory& memory);
    void addRoutes(httplib::Server& http);

    // The cookies' names. `__Host-`: only this host, over TLS, at path / — no other site, not
    // even a sibling host, may set them.
    static constexpr const char* sessionCookie = "__Host-farrowlind-session";
    static constexpr const char* csrfCookie = "__Host-farrowlind-csrf";

    // Whether a request that changes something came from our own pages: its Origin is this
    // service, and it carries the token of its csrf cookie.
    bool fromOurPages(const httplib::Request& request, const std::string& sentToken) const;
    // The session's user, or nothing with the problem answered.
    std::optional<GbkText> sessionUser(const httplib::Request& request, WorkerCore& core, Problem& problem);

private:
    struct Asset {
        std::string body;
        std::string type;
        std::string tag;
    };

    void loadAssets(const std::string& folder);
    void onAsset(const std::string& name, const httplib::Request& request, httplib::Response& response);
    void onPage(const std::string& name, const httplib::Request& request, httplib::Response& response);
    void onSeedList(const httplib::Request& request, httplib::Response& response);
    void onSeedDetails(const httplib::Request& request, httplib::Response& response);
    void onSession(const httplib::Request& request, httplib::Response& response);
    void onLogIn(const httplib::Request& request, httplib::Response& response);
    void onLogOut(const httplib::Request& request, httplib::Response& response);
    void onRegister(const httplib::Request& request, httplib::Response& response);
    void onPublish(const httplib::Request& request, httplib::Response& response);
    void onDownload(const httplib::Request& request, httplib::Response& response);

    // A new csrf token, set as its cookie.
    std::string renewCsrf(httplib::Response& response) const;

    WebServiceParts& service_;
    CatalogueMemory& memory_;
    std::map<std::string, Asset> assets_;
};

} // namespace farrowlind::service
