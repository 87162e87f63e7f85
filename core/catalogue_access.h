#pragma once

#include "core/account_service.h"
#include "core/client_session.h"
#include "core/community.h"
#include "core/gbk_text.h"
#include "core/seed_catalogue.h"
#include "core/seed_file_store.h"
#include "core/seed_rows.h"

#include <cstdint>

namespace farrowlind {

// What kept an operation from its usual result, beyond the outcomes of the direct mode. The
// direct mode never has one; the windows show a message for each.
enum class LinkProblem {
    None,
    Unreachable,       // the service cannot be reached, or cannot reach its stores now
    TooManyRequests,   // the service refused: too many requests from this user or address
    SessionExpired,    // the log-in is no longer valid: log in again
};

// A seed about to be published: the name it is stored under and its row's texts.
struct SeedDraft {
    GbkText remoteName;
    GbkText title;
    GbkText description;
    std::int32_t sizeKb = 0;
};

// The one seam between the windows and the catalogue: every operation a window starts, in the
// same steps in both modes. The direct mode runs the core against the database and the FTP
// store; the service client speaks to the catalogue service. A window never asks which it has.
// Like the rest of the core, an object is used by one thread at a time.
class CatalogueAccess {
public:
    virtual ~CatalogueAccess() = default;

    // Start-up: connects and lists the catalogue.
    virtual SessionOpenResult open() = 0;
    // False when the seed files cannot be reached (the window warns once at start).
    virtual bool connectStore() = 0;
    virtual void close() = 0;

    virtual SeedRows listSeeds() = 0;
    virtual SeedLookup findSeed(const GbkText& id) = 0;
    // Fetches the looked-up seed's file to destination and, once it has arrived whole, counts
    // the download.
    virtual TransferOutcome downloadSeed(const GbkText& id, const SeedLookup& lookup,
                                         const LocalPath& destination,
                                         const TransferProgress& progress) = 0;
    // Fetches the looked-up seed's file to destination without counting it: to show what it
    // holds is no download.
    virtual TransferOutcome fetchSeedFile(const GbkText& id, const SeedLookup& lookup,
                                          const LocalPath& destination,
                                          const TransferProgress& progress) = 0;
    // Stores the file under draft.remoteName; publishSeed then adds its row under the logged-in
    // user's name. `committed` is called once the upload can no longer be taken back.
    virtual TransferOutcome uploadSeed(const LocalSeedFile& file, const SeedDraft& draft,
                                       const TransferProgress& progress,
                                       const TransferCommitted& committed = {}) = 0;
    virtual bool publishSeed(const SeedDraft& draft) = 0;

    // The registration rules are AccountService::checkRegistration in both modes.
    virtual bool registerAccount(const GbkText& account, const GbkText& password,
                                 const GbkText& qq, const GbkText& tel) = 0;
    virtual LoginResult logIn(const GbkText& account, const GbkText& password) = 0;
    virtual void logOut() = 0;
    virtual bool loggedIn() const = 0;
    virtual GbkText userName() const = 0;
    virtual GbkText points() const = 0;

    // Why the last operation failed beyond its own outcome, or None.
    virtual LinkProblem lastProblem() const = 0;

    // What this catalogue offers of thanks, user pages and reports. A catalogue that offers
    // none (the direct mode) keeps the popup's items as they always were.
    virtual CommunityFeatures communityFeatures() const { return {}; }
    // The seed's thanks, and whether the logged-in user gave one.
    virtual SeedThanksState seedThanks(const GbkText&) { return {}; }
    // One thanks per user and seed: a second is Done and changes nothing. `state` is the seed's
    // thanks afterwards.
    virtual CommunityOutcome thankSeed(const GbkText&, SeedThanksState&) { return CommunityOutcome::Failed; }
    // `reason` is a code of reportReasons; `note` GBK, at most longestReportNote bytes.
    virtual CommunityOutcome reportSeed(const GbkText&, const std::string&, const GbkText&)
    {
        return CommunityOutcome::Failed;
    }
    // One page of an account's page; `after` is the previous page's `next` (empty: the first).
    virtual CommunityOutcome userPage(const GbkText&, const std::string&, UserPage&) { return CommunityOutcome::Failed; }
};

// The direct mode: the core's own objects, straight to the shared database and the FTP store.
class DirectCatalogueAccess : public CatalogueAccess {
public:
    DirectCatalogueAccess(DatabaseSettings database, FtpSettings ftp);

    SessionOpenResult open() override { return session_.open(); }
    bool connectStore() override { return store_.connectStore(); }
    void close() override;
    SeedRows listSeeds() override { return SeedCatalogue(session_.db).listSeeds(); }
    SeedLookup findSeed(const GbkText& id) override { return SeedCatalogue(session_.db).findSeed(id); }
    TransferOutcome downloadSeed(const GbkText& id, const SeedLookup& lookup, const LocalPath& destination,
                                 const TransferProgress& progress) override;
    TransferOutcome fetchSeedFile(const GbkText& id, const SeedLookup& lookup, const LocalPath& destination,
                                  const TransferProgress& progress) override;
    TransferOutcome uploadSeed(const LocalSeedFile& file, const SeedDraft& draft,
                               const TransferProgress& progress,
                               const TransferCommitted& committed = {}) override;
    bool publishSeed(const SeedDraft& draft) override;
    bool registerAccount(const GbkText& account, const GbkText& password, const GbkText& qq,
                         const GbkText& tel) override;
    LoginResult logIn(const GbkText& account, const GbkText& password) override;
    void logOut() override { accounts_.logOut(); }
    bool loggedIn() const override { return session_.loggedIn; }
    GbkText userName() const override { return session_.userName; }
    GbkText points() const override { return session_.points; }
    LinkProblem lastProblem() const override { return LinkProblem::None; }

    // The direct mode's own objects, for its tests and tools.
    ClientSession& session() { return session_; }
    SeedFileStore& store() { return store_; }

private:
    ClientSession session_;
    AccountService accounts_;
    SeedFileStore store_;
};

} // namespace farrowlind
