#include "server/publish_workflow.h"

#include "core/seed_catalogue.h"
#include "core/seed_file_store.h"
#include "server/publish_requests.h"
#include "server/seed_facts.h"

#include <mysqld_error.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace farrowlind::service {
namespace {

// The bare name of a sent file name: the part after its last separator, as the desktop
// program takes it from a path.
GbkText bareName(const GbkText& sent)
{
    const GbkText name = SeedFileStore::fileNameOf(sent);
    return name.empty() && sent.find_first_of("/\\") == GbkText::npos ? sent : name;
}

// A file in memory that the store can open by path: the seed travels from the request to the
// store without touching the disk.
class MemoryFile {
public:
    explicit MemoryFile(const std::string& bytes)
        : descriptor_(::memfd_create("seed", MFD_CLOEXEC))
    {
        std::size_t written = 0;
        while (descriptor_ >= 0 && written < bytes.size()) {
            const ssize_t n = ::write(descriptor_, bytes.data() + written, bytes.size() - written);
            if (n <= 0) {
                ::close(descriptor_);
                descriptor_ = -1;
            } else {
                written += static_cast<std::size_t>(n);
            }
        }
    }
    ~MemoryFile()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(descriptor_); }

private:
    int descriptor_;
};

// Whether a failed statement may pass on a second try: the connection's own errors, and the
// server's while it is busy, stopping or read-only. Anything else (the catalogue's rules among
// them) refuses the row for good.
bool passingFault(unsigned error)
{
    if (error >= 2000 && error <= 2999)
        return true;
    switch (error) {
    case ER_LOCK_WAIT_TIMEOUT:
    case ER_LOCK_DEADLOCK:
    case ER_SERVER_SHUTDOWN:
    case ER_CONNECTION_KILLED:
    case ER_QUERY_INTERRUPTED:
    case ER_OPTION_PREVENTS_STATEMENT:
    case ER_UNKNOWN_COM_ERROR:   // a cluster node that is not ready
        return true;
    default:
        return false;
    }
}

std::string serviceRequestId()
{
    std::string id(PublishRequests::requestIdBytes, '\0');
    randombytes_buf(id.data(), id.size());
    return id;
}

} // namespace

PublishWorkflow::PublishWorkflow(WorkerCore& core, StoredFileReader readStored)
    : core_(core)
    , readStored_(std::move(readStored))
{
}

PublishResult PublishWorkflow::run(const PublishOrder& order)
{
    order_ = &order;
    using Step = std::optional<Problem> (PublishWorkflow::*)();
    for (const Step step : {&PublishWorkflow::check, &PublishWorkflow::claim, &PublishWorkflow::keepFacts,
                            &PublishWorkflow::store, &PublishWorkflow::list}) {
        if (state_ == State::Listed)
            break;
        if (const std::optional<Problem> problem = (this->*step)())
            return failed(*problem);
    }
    finish();
    return {std::nullopt, sizeKb_};
}

// Everything that can be known from the request alone, before anything is kept anywhere.
std::optional<Problem> PublishWorkflow::check()
{
    const PublishOrder& order = *order_;
    if (order.title.empty() || order.description.empty() || order.fileName.empty())
        return Problem::EmptyField;
    if (!SeedCatalogue::textsFit(order.title, order.description))
        return Problem::TextTooLong;
    name_ = bareName(order.fileName);
    if (!SeedFileStore::isSeedName(name_))
        return Problem::BadName;
    sizeKb_ = SeedCatalogue::seedSizeKb(order.content.size());
    if (sizeKb_ > SeedCatalogue::maxSeedSizeKb)
        return Problem::TooLarge;
    torrent_ = readTorrent(order.content);
    if (!torrent_)
        return Problem::NotTorrent;
    if (clientNamed() && order.requestId.size() != PublishRequests::requestIdBytes)
        return Problem::BadRequest;
    if (!core_.readyDatabase())
        return Problem::Unavailable;
    state_ = State::Checked;
    return std::nullopt;
}

// The claim comes first: whatever a later step keeps, its claim is there to find it by.
std::optional<Problem> PublishWorkflow::claim()
{
    PublishRequests requests(core_.session.db);
    if (clientNamed()) {
        PublishClaim earlier;
        switch (requests.find(order_->requestId, earlier)) {
        case ClaimLookup::Unavailable:
            return Problem::Unavailable;
        case ClaimLookup::Found: {
            if (earlier.userName != order_->userName || earlier.fileName != name_)
                return Problem::BadRequest;
            claimId_ = order_->requestId;
            resumed_ = true;
            sizeKb_ = earlier.sizeKb;   // answered as the first attempt would have been
            state_ = State::Claimed;
            const std::optional<bool> listed = requests.published(name_);
            if (!listed)
                return Problem::Unavailable;
            if (*listed)
                state_ = State::Listed;
            return std::nullopt;
        }
        case ClaimLookup::None:
            break;
        }
    }
    claimId_ = clientNamed() ? order_->requestId : serviceRequestId();
    if (!requests.add(claimId_, {order_->userName, name_, sizeKb_}))
        return Problem::Unavailable;
    state_ = State::Claimed;
    return std::nullopt;
}

// Of two publishes of one seed only one keeps its facts and goes on.
std::optional<Problem> PublishWorkflow::keepFacts()
{
    SeedFacts facts(core_.session.db);
    FactsKept kept = facts.keep(name_, *torrent_);
    // Kept by this publish's earlier attempt, or left by a publish that will never finish.
    if (kept == FactsKept::AlreadyPublished && resumed_ && facts.heldFor(name_, *torrent_))
        kept = FactsKept::Kept;
    else if (kept == FactsKept::AlreadyPublished && facts.releaseAbandoned(*torrent_))
        kept = facts.keep(name_, *torrent_);
    switch (kept) {
    case FactsKept::Kept:
        state_ = State::FactsKept;
        return std::nullopt;
    case FactsKept::AlreadyPublished:
        return Problem::AlreadyPublished;
    case FactsKept::Failed:
        break;
    }
    return Problem::Unavailable;
}

std::optional<Problem> PublishWorkflow::store()
{
    const MemoryFile memory(order_->content);
    if (!memory.isOpen())
        return Problem::Internal;
    if (!core_.readyStore())
        return Problem::Unavailable;
    switch (core_.store.uploadSeedFile(LocalSeedFile(memory.path()), name_)) {
    case TransferOutcome::Done:
        break;
    case TransferOutcome::NameTaken:
        if (!storedFileIsThisSeed())
            return Problem::NameTaken;
        break;
    default:
        core_.store.disconnectStore();
        return Problem::Unavailable;
    }
    state_ = State::Stored;
    return std::nullopt;
}

// A stored file that no row lists and that holds exactly these bytes is this seed's: stored by
// an earlier attempt that could not finish, and the store never gives a file back.
bool PublishWorkflow::storedFileIsThisSeed()
{
    const std::optional<bool> listed = PublishRequests(core_.session.db).published(name_);
    if (!listed || *listed)
        return false;
    const SeedFileCache::Bytes stored = readStored_(core_, name_);
    return stored && *stored == order_->content;
}

std::optional<Problem> PublishWorkflow::list()
{
    DbGateway& db = core_.session.db;
    if (SeedCatalogue(db).publishSeed(order_->userName, name_, order_->title, sizeKb_, order_->description)) {
        state_ = State::Listed;
        return std::nullopt;
    }
    return passingFault(db.errorNumber()) ? Problem::Unavailable : Problem::PublishFailed;
}

PublishResult PublishWorkflow::failed(Problem problem)
{
    // A publish the client named finishes on its retry after a passing fault; anything else
    // goes back to where it started, so that no info-hash stays taken without a row.
    if (!(problem == Problem::Unavailable && clientNamed()))
        undo();
    return {problem, 0};
}

// The facts go before the claim: facts without a claim would read as left over.
void PublishWorkflow::undo()
{
    if (state_ < State::Claimed)
        return;
    DbGateway& db = core_.session.db;
    if (passingFault(db.errorNumber()))
        core_.recoverDatabase();
    if (state_ >= State::FactsKept && !SeedFacts(db).forget(*torrent_))
        return;   // the claim stays, and with it a way to find the facts
    PublishRequests(db).remove(claimId_);
    state_ = State::Checked;
}

// An id of the service's own can never be named again: its claim has served.
void PublishWorkflow::finish()
{
    if (!clientNamed())
        PublishRequests(core_.session.db).remove(claimId_);
}

} // namespace farrowlind::service
