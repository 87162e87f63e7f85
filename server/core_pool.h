#pragma once

#include "core/client_session.h"
#include "core/connection_settings.h"
#include "core/seed_file_store.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace farrowlind::service {

// One set of the core's objects with connections of its own: the database session and the
// store. The core is not thread-aware, so a set serves one request at a time.
struct WorkerCore {
    WorkerCore(const DatabaseSettings& database, const FtpSettings& ftp);

    // Connects what is not connected; false when the database cannot be reached.
    bool readyDatabase();
    bool readyStore();
    // After a statement failed because of its connection (the server restarted or dropped it),
    // a fresh connection; false when there is none, or when the statement itself failed.
    bool recoverDatabase();

    // Runs a read; when it fails for the connection's sake, once more on a fresh connection.
    template <typename Read>
    bool read(Read&& attempt)
    {
        return attempt() || (recoverDatabase() && attempt());
    }

    DatabaseSettings databaseSettings;
    ClientSession session;
    SeedFileStore store;
    std::chrono::steady_clock::time_point storeUsed;
};

// A fixed number of sets, handed out whole and taken back whole; a request waits for one.
class CorePool {
public:
    CorePool(const DatabaseSettings& database, const FtpSettings& ftp, unsigned size);

    class Lease {
    public:
        Lease(CorePool& pool, std::unique_ptr<WorkerCore> core)
            : pool_(pool)
            , core_(std::move(core))
        {
        }
        ~Lease() { pool_.giveBack(std::move(core_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        WorkerCore& operator*() const { return *core_; }
        WorkerCore* operator->() const { return core_.get(); }

    private:
        CorePool& pool_;
        std::unique_ptr<WorkerCore> core_;
    };

    Lease take();
    // Logs out of the store on sets that have not used it for that long: an idle service holds
    // no sessions of the store's.
    void closeIdleStores(std::chrono::steady_clock::duration idleFor);

private:
    void giveBack(std::unique_ptr<WorkerCore> core);

    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<WorkerCore>> idle_;
};

} // namespace farrowlind::service
