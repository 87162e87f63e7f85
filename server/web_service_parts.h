#pragma once

#include "core/gbk_text.h"
#include "server/core_pool.h"
#include "server/problems.h"
#include "server/request_admission.h"
#include "server/request_decoding.h"
#include "server/seed_file_cache.h"
#include "server/server_settings.h"

#include "catalogue.pb.h"

#include <httplib.h>

#include <optional>
#include <string>

namespace farrowlind::service {

// Things a sender is limited in by account as well as by address.
using LimitedAction = RequestAdmission::Action;

// What the web's routes take from the service they belong to, so that a rule, a rate or a
// fetch has one home whichever face asks for it.
class WebServiceParts {
public:
    virtual ~WebServiceParts() = default;

    virtual CorePool& cores() = 0;
    virtual const ServerSettings& settings() const = 0;
    // The account's share of the rate; the address's was taken at the edge.
    virtual bool admitted(LimitedAction action, const std::string& account) = 0;
    // A log-in as the protobuf route makes it: the session's token, name and points.
    virtual std::optional<Problem> logIn(const GbkText& account, const GbkText& password, wire::LoginReply& reply) = 0;
    virtual std::optional<Problem> registerAccount(const wire::RegisterRequest& request) = 0;
    // The seed's bytes from the cache or the store; the store's bytes past the cache.
    virtual SeedFileCache::Bytes seedFile(WorkerCore& core, const GbkText& name) = 0;
    virtual SeedFileCache::Bytes storedFile(WorkerCore& core, const GbkText& name) = 0;
    virtual void forgetSeedFile(const GbkText& name) = 0;
    // Sends a seed file that counts once as a download, exactly as the program's download does.
    virtual void sendCountedDownload(httplib::Response& response, SeedFileCache::Bytes body, const GbkText& id,
                                     const std::string& key, const GbkText& user, const std::string& contentType) = 0;
    // The user the request's log line names.
    virtual void noteUser(const GbkText& user) = 0;
    // The user of a session token, however the request carried it, noted for the log line;
    // nothing with the problem to answer when there is no token, or no live session for it.
    virtual std::optional<GbkText> userOfToken(const std::optional<Token>& token, WorkerCore& core,
                                               Problem& problem) = 0;
};

} // namespace farrowlind::service
