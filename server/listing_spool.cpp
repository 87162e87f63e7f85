/*
 * A ListingSpool collects one listing's compressed pieces and wakes waiting clients through one
 * condition variable whenever a position, a piece or the finish arrives. ListingSpools keeps one
 * current spool per encoding and hands new spools to reader threads through a queue. Each reader
 * then fills a spool by calling positioned first, then append for each piece, then finish. Clients
 * call position and piece, which block until the reader has got that far or has finished.
 */
#include "server/listing_spool.h"

#include "core/seed_catalogue.h"
#include "server/seed_listing.h"

namespace farrowlind::service {
namespace {

// Rows read before they are encoded and compressed: the first piece leaves early, and a piece
// of this size costs nothing to frame or compress apart.
constexpr std::size_t rowsPerPiece = 4 * rowsPerBatch;

// Positions match only when presence, sequence and epoch all agree, so a new epoch with the same
// sequence still forces a new read.
bool samePosition(const FeedPosition& a, const FeedPosition& b)
{
    return a.present == b.present && a.sequence == b.sequence && a.epoch == b.epoch;
}

} // namespace

void ListingSpool::positioned(const FeedPosition& position)
{
    {
        std::lock_guard lock(mutex_);
        position_ = position;
    }
    grown_.notify_all();
}

void ListingSpool::append(std::string piece)
{
    // Empty pieces never enter the deque, so every index a client reads is real output; an empty
    // end from the compressor is dropped here.
    if (piece.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        bytes_ += piece.size();
        pieces_.push_back(std::move(piece));
    }
    grown_.notify_all();
}

void ListingSpool::finish(bool whole)
{
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        // finished_ releases every waiter in position and piece, whether or not the read was
        // whole.
        failed_ = !whole;
    }
    grown_.notify_all();
}

std::optional<FeedPosition> ListingSpool::position() const
{
    std::unique_lock lock(mutex_);
    grown_.wait(lock, [this] { return position_ || finished_; });
    // A failed read gives nothing even if a position was set before the failure.
    return failed_ ? std::nullopt : position_;
}

ListingSpool::Next ListingSpool::piece(std::size_t index, std::string_view& out) const
{
    std::unique_lock lock(mutex_);
    grown_.wait(lock, [&] { return index < pieces_.size() || finished_; });
    // Failure wins over pieces already held, so a client stops mid-listing rather than sending a
    // cut-short listing as if it were complete.
    if (failed_)
        return Next::Failed;
    if (index >= pieces_.size())
        return Next::End;
    // The view points into the deque, which never moves or removes earlier strings, so it outlives
    // later appends.
    out = pieces_[index];
    return Next::Piece;
}

std::size_t ListingSpool::bytes() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

ListingSpools::ListingSpools(CorePool& cores, unsigned readers)
    : cores_(cores)
    , current_(3)
{
    // At least one reader runs even when readers is 0.
    for (unsigned i = 0; i < std::max(readers, 1u); ++i)
        readers_.emplace_back([this] { work(); });
}

ListingSpools::~ListingSpools()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& reader : readers_)
        reader.join();
    // Readers return on stopping_ without draining the queue, so the spools still queued are
    // failed here to release their waiting clients.
    for (auto& spool : toRead_)
        spool->finish(false);
}

std::shared_ptr<ListingSpool> ListingSpools::spoolAt(const FeedPosition& current, ReplyEncoding encoding)
{
    std::shared_ptr<ListingSpool> kept;
    {
        std::lock_guard lock(mutex_);
        kept = current_[static_cast<std::size_t>(encoding)];
    }
    // position() may block until the reader positions the spool, so it is called outside mutex_ to
    // keep other requests from stalling.
    if (kept) {
        const auto position = kept->position();
        if (position && samePosition(*position, current))
            return kept;
    }
    std::lock_guard lock(mutex_);
    auto& slot = current_[static_cast<std::size_t>(encoding)];
    // Another request may have begun a read meanwhile: it is at least as new as ours.
    if (slot && slot != kept)
        return slot;
    // Clients still holding the old spool keep it alive and go on reading it; only new requests
    // get this one.
    slot = std::make_shared<ListingSpool>(encoding);
    toRead_.push_back(slot);
    wake_.notify_one();
    return slot;
}

void ListingSpools::work()
{
    for (;;) {
        std::shared_ptr<ListingSpool> spool;
        {
            std::unique_lock lock(mutex_);
            // Stopping is checked before the queue, so no new read starts once the destructor has
            // begun.
            wake_.wait(lock, [this] { return !toRead_.empty() || stopping_; });
            if (stopping_)
                return;
            spool = std::move(toRead_.front());
            toRead_.pop_front();
        }
        read(*spool);
    }
}

void ListingSpools::read(ListingSpool& spool)
{
    auto core = cores_.take();
    // Without a ready database, the spool fails at once and its clients are released.
    if (!core->readyDatabase())
        return spool.finish(false);
    DbGateway& db = core->session.db;
    ReplyCompressor compressor(spool.encoding);
    std::string out;
    bool begun = false;
    // Until the first piece is out, a dropped connection is read again on a fresh one.
    const bool read = core->read([&] {
        if (begun)
            return false;
        // The rows and the feed's position come from one state of the catalogue.
        FeedSnapshot snapshot(db);
        // When the snapshot cannot open, no position is read and the attempt reports failure.
        const auto position = snapshot.isOpen() ? readFeedPosition(db) : std::nullopt;
        if (!position)
            return false;
        // The position is published before any rows, so clients blocked in position() can decide
        // to use this spool before the first piece exists.
        spool.positioned(*position);
        bool first = true;
        const auto send = [&](const std::string& piece, bool last) {
            out.clear();
            if (!compressor.write(piece, last, out))
                return false;
            spool.append(std::move(out));
            return true;
        };
        const bool listed = SeedCatalogue(db).listSeedsInBatches(rowsPerPiece, [&](SeedRows& rows) {
            begun = true;
            // Only the first batch says where the listing stands.
            const std::string piece = first ? encodeSeedBatches(rows, position->sequence, position->epoch)
                                            : encodeSeedBatches(rows);
            first = false;
            return send(piece, false);
        });
        begun = true;
        // With no rows, first stays true, so one empty batch carrying sequence and epoch is sent
        // so that the listing still says where it stands; the final send with last set closes the
        // compressed stream.
        return listed && (!first || send(encodeSeedBatches({}, position->sequence, position->epoch), false))
               && send({}, true);
    });
    // finish runs on every path after the core is taken, so no client waits forever.
    spool.finish(read);
}

} // namespace farrowlind::service
