#pragma once

#include "core/gbk_text.h"
#include "core/torrent_info.h"
#include "server/core_pool.h"
#include "server/problems.h"
#include "server/seed_file_cache.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace farrowlind::service {

// A publish as the client sent it, for the session's user.
struct PublishOrder {
    GbkText userName;
    GbkText fileName;   // as sent: its bare name is stored
    GbkText title;
    GbkText description;
    std::string content;
    std::string requestId;   // empty when the client named none
};

struct PublishResult {
    std::optional<Problem> problem;   // none when the seed is published
    std::int32_t sizeKb = 0;
};

// The bytes of a stored seed file; null when the store failed or holds no such file.
using StoredFileReader = std::function<SeedFileCache::Bytes(WorkerCore&, const GbkText&)>;

// Publishing touches four stores, in this order: the claim (the publish's request id), the
// seed's facts, the file, the row. Each step moves the state on; a failure goes back through
// one undo path, which takes back the facts and then the claim. A passing fault in a publish
// the client named by its id keeps what was done instead, so that its retry finishes it. The
// store keeps every file it was given (it deletes nothing), so a stored file stays, but a retry
// or a later publish of the same bytes under the same name takes it up.
class PublishWorkflow {
public:
    enum class State { Received, Checked, Claimed, FactsKept, Stored, Listed };

    PublishWorkflow(WorkerCore& core, StoredFileReader readStored);

    PublishResult run(const PublishOrder& order);
    State state() const { return state_; }

private:
    std::optional<Problem> check();
    std::optional<Problem> claim();
    std::optional<Problem> keepFacts();
    std::optional<Problem> store();
    std::optional<Problem> list();
    PublishResult failed(Problem problem);
    void undo();
    void finish();

    bool clientNamed() const { return !order_->requestId.empty(); }
    bool storedFileIsThisSeed();

    WorkerCore& core_;
    StoredFileReader readStored_;
    const PublishOrder* order_ = nullptr;
    State state_ = State::Received;
    GbkText name_;
    std::int32_t sizeKb_ = 0;
    std::optional<TorrentInfo> torrent_;
    std::string claimId_;
    bool resumed_ = false;   // the claim was made by an earlier attempt of this publish
};

} // namespace farrowlind::service
