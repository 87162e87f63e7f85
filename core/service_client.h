#pragma once

#include "core/catalogue_access.h"
#include "core/connection_settings.h"
#include "core/listing_cache.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace farrowlind {

// The service mode: the catalogue service's routes (docs/protocol.md) over HTTPS, one kept
// connection. The log-in lives in a session token held only in memory; the rules that decide
// who may do what run on the service.
class ServiceClient : public CatalogueAccess {
public:
    explicit ServiceClient(ServiceSettings settings);
    ~ServiceClient() override;
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    SessionOpenResult open() override;
    bool connectStore() override { return true; }   // the service holds the store
    void close() override;
    SeedRows listSeeds() override;
    SeedLookup findSeed(const GbkText& id) override;
    TransferOutcome downloadSeed(const GbkText& id, const SeedLookup& lookup, const LocalPath& destination,
                                 const TransferProgress& progress) override;
    // Sends the file with the draft's texts: the service stores and publishes in one step, and
    // publishSeed then tells how the publishing went.
    TransferOutcome fetchSeedFile(const GbkText& id, const SeedLookup& lookup, const LocalPath& destination,
                                  const TransferProgress& progress) override;
    TransferOutcome uploadSeed(const LocalSeedFile& file, const SeedDraft& draft,
                               const TransferProgress& progress,
                               const TransferCommitted& committed = {}) override;
    bool publishSeed(const SeedDraft& draft) override;
    bool registerAccount(const GbkText& account, const GbkText& password, const GbkText& qq,
                         const GbkText& tel) override;
    LoginResult logIn(const GbkText& account, const GbkText& password) override;
    void logOut() override;
    bool loggedIn() const override { return !token_.empty(); }
    GbkText userName() const override { return userName_; }
    GbkText points() const override { return points_; }
    LinkProblem lastProblem() const override { return problem_; }
    CommunityFeatures communityFeatures() const override { return {true, true, true}; }
    SeedThanksState seedThanks(const GbkText& id) override;
    CommunityOutcome thankSeed(const GbkText& id, SeedThanksState& state) override;
    CommunityOutcome reportSeed(const GbkText& id, const std::string& reason, const GbkText& note) override;
    CommunityOutcome userPage(const GbkText& name, const std::string& after, UserPage& page) override;

    // The bytes the last listing moved on the wire (compressed bodies and the replies' heads),
    // for the benchmarks; and whether it only fetched changes to the kept listing.
    std::uint64_t lastListingWireBytes() const { return listingWireBytes_; }
    bool lastListingWasChanges() const { return listingWasChanges_; }
    // The status of the last reply (0 when none came), for tests of the contract.
    long lastStatus() const { return lastStatus_; }

private:
    struct Connection;
    struct Reply;

    Reply send(const std::string& method, const std::string& path, const std::string& body, bool withToken);
    Reply exchange(const std::string& method, const std::string& path, const std::string& body,
                   bool withToken, const std::function<bool(std::string_view)>* sink,
                   const TransferProgress* progress, const TransferCommitted* committed = nullptr,
                   const std::string& extraHeader = {});
    TransferOutcome receiveFile(const std::string& path, bool withToken, const LocalPath& destination,
                                const TransferProgress& progress);
    void noteProblem(const Reply& reply);
    enum class ChangesFetch { Applied, Gone, Failed };
    ChangesFetch fetchChanges(KeptListing& kept, bool& changed);
    SeedRows fullListing(const ListingCache& cache);

    ServiceSettings settings_;
    std::unique_ptr<Connection> connection_;
    std::string token_;
    GbkText userName_;
    GbkText points_;
    LinkProblem problem_ = LinkProblem::None;
    std::optional<SeedDraft> published_;   // the draft the last upload published
    std::uint64_t listingWireBytes_ = 0;
    bool listingWasChanges_ = false;
    long lastStatus_ = 0;
};

} // namespace farrowlind
