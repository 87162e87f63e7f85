#include "server/core_pool.h"

namespace farrowlind::service {
namespace {

// A request waits at most this long for a server that does not answer.
constexpr DbGateway::Timeouts databaseTimeouts{3, 10, 10};

} // namespace

WorkerCore::WorkerCore(const DatabaseSettings& database, const FtpSettings& ftp)
    : databaseSettings(database)
    , session(database)
    , store(ftp)
{
    session.db.setTimeouts(databaseTimeouts);
}

bool WorkerCore::readyDatabase()
{
    if (session.db.isConnected())
        return true;
    const DatabaseSettings& d = databaseSettings;
    return session.db.connect(d.host, d.user, d.password, d.database, d.port, d.tls);
}

bool WorkerCore::recoverDatabase()
{
    // The client library's own errors (2000 to 2999) are the connection's; the server's are
    // the statement's.
    const unsigned error = session.db.errorNumber();
    if (error < 2000 || error > 2999)
        return false;
    session.db.close();
    return readyDatabase();
}

bool WorkerCore::readyStore()
{
    storeUsed = std::chrono::steady_clock::now();
    return store.isConnected() || store.connectStore();
}

CorePool::CorePool(const DatabaseSettings& database, const FtpSettings& ftp, unsigned size)
{
    for (unsigned i = 0; i < size; ++i)
        idle_.push_back(std::make_unique<WorkerCore>(database, ftp));
}

CorePool::Lease CorePool::take()
{
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return !idle_.empty(); });
    std::unique_ptr<WorkerCore> core = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(core));
}

void CorePool::closeIdleStores(std::chrono::steady_clock::duration idleFor)
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<WorkerCore>> idle;
    {
        // Taken out under the lock, logged out without it: a store that does not answer holds
        // up only the sets being logged out, never a request for another.
        std::lock_guard lock(mutex_);
        for (auto core = idle_.begin(); core != idle_.end();) {
            if ((*core)->store.isConnected() && now - (*core)->storeUsed > idleFor) {
                idle.push_back(std::move(*core));
                core = idle_.erase(core);
            } else {
                ++core;
            }
        }
    }
    for (auto& core : idle) {
        core->store.disconnectStore();
        giveBack(std::move(core));
    }
}

void CorePool::giveBack(std::unique_ptr<WorkerCore> core)
{
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(core));
    }
    available_.notify_one();
}

} // namespace farrowlind::service
