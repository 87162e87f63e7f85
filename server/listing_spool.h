#pragma once

#include "server/change_feed.h"
#include "server/core_pool.h"
#include "server/reply_encoding.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace farrowlind::service {

// One full listing, read once from the database into memory, encoded and compressed, and sent
// from there to every client that asks while it is current. Clients read its pieces while the
// rest is still being read, but a client's pace never holds the database: the read goes on
// without it.
class ListingSpool {
public:
    explicit ListingSpool(ReplyEncoding sentAs)
        : encoding(sentAs)
    {
    }
    const ReplyEncoding encoding;

    // The reader's side.
    void positioned(const FeedPosition& position);
    void append(std::string piece);
    void finish(bool whole);

    // The clients' side: where the listing stands, once the read knows (nothing when it failed).
    std::optional<FeedPosition> position() const;
    enum class Next { Piece, End, Failed };
    // Waits for piece `index`; the view stays valid while the spool lives.
    Next piece(std::size_t index, std::string_view& out) const;
    std::size_t bytes() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable grown_;
    std::optional<FeedPosition> position_;
    std::deque<std::string> pieces_;   // appending keeps earlier pieces where they are
    std::size_t bytes_ = 0;
    bool finished_ = false;
    bool failed_ = false;
};

// The current spool of each encoding, and the threads that read new ones.
class ListingSpools {
public:
    // readers: how many listings may be read from the database at once.
    ListingSpools(CorePool& cores, unsigned readers);
    ~ListingSpools();
    ListingSpools(const ListingSpools&) = delete;
    ListingSpools& operator=(const ListingSpools&) = delete;

    // A spool at the catalogue's current position: the one being read or kept, or a new read.
    std::shared_ptr<ListingSpool> spoolAt(const FeedPosition& current, ReplyEncoding encoding);

private:
    void read(ListingSpool& spool);
    void work();

    CorePool& cores_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<ListingSpool>> current_;   // one per encoding
    std::deque<std::shared_ptr<ListingSpool>> toRead_;
    bool stopping_ = false;
    std::vector<std::thread> readers_;
};

} // namespace farrowlind::service
