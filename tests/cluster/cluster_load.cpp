/*
 * Drives load against a running service from test code. prepare registers one account per user,
 * and start runs one thread per user that loops on randomly chosen list, lookup, publish and
 * download steps until stop, each logging in as its own account. Each step's outcome and duration
 * go through note, and successful publishes and downloads go into shared sets and counters, all
 * under one mutex. The getters hand out snapshots of these results.
 */
#include "tests/cluster/cluster_load.h"

#include "core/seed_file_store.h"
#include "core/service_client.h"

#include <algorithm>
#include <fstream>
#include <random>

namespace farrowlind::testing {
namespace {

constexpr const char* password = "cluster-load-pw";

// A small bencoded seed whose bytes name it, so that every published file differs.
std::string seedBytes(const std::string& name)
{
    // The name's length prefix is its byte count, as bencoding requires, so names of any length
    // stay well formed.
    return "d4:infod6:lengthi1024e4:name" + std::to_string(name.size()) + ":" + name
           + "12:piece lengthi16384e6:pieces20:01234567890123456789ee";
}

} // namespace

ClusterLoad::ClusterLoad(ServiceSettings service, unsigned users, std::string userPrefix,
                         std::string downloadFolder)
    : service_(std::move(service))
    , users_(users)
    , prefix_(std::move(userPrefix))
    , downloadFolder_(std::move(downloadFolder))
{
}

ClusterLoad::~ClusterLoad()
{
    // Joining here keeps the threads from outliving the members they use.
    stop();
}

bool ClusterLoad::prepare(std::string& why)
{
    // Stops at the first account that cannot be registered, putting its name and the last HTTP
    // status in why; accounts registered before it stay registered.
    for (unsigned user = 0; user < users_; ++user) {
        ServiceClient client(service_);
        const std::string account = prefix_ + std::to_string(user);
        if (!client.registerAccount(account, password, "12345", "1234567890")) {
            why = "cannot register " + account + " (status " + std::to_string(client.lastStatus()) + ")";
            return false;
        }
    }
    return true;
}

void ClusterLoad::start()
{
    running_ = true;
    for (unsigned user = 0; user < users_; ++user)
        threads_.emplace_back([this, user] { work(user); });
}

void ClusterLoad::stop()
{
    running_ = false;
    for (std::thread& thread : threads_)
        thread.join();
    // Clearing lets stop run again, as the destructor does after an explicit stop, without joining
    // a thread twice.
    threads_.clear();
}

ClusterLoad::Totals ClusterLoad::totals() const
{
    // Each getter returns a copy taken under the lock, so callers read a snapshot while the
    // threads keep writing.
    std::lock_guard lock(mutex_);
    return totals_;
}

std::set<std::string> ClusterLoad::published() const
{
    std::lock_guard lock(mutex_);
    return published_;
}

std::map<std::string, std::uint64_t> ClusterLoad::downloads() const
{
    std::lock_guard lock(mutex_);
    return downloads_;
}

std::vector<std::string> ClusterLoad::failures() const
{
    std::lock_guard lock(mutex_);
    return failures_;
}

void ClusterLoad::note(bool ok, const std::string& what, std::chrono::steady_clock::time_point began)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::lock_guard lock(mutex_);
    // The slowest time counts failed steps too; only the first 20 failure texts are kept, while
    // failed keeps counting.
    totals_.slowestSeconds = std::max(totals_.slowestSeconds, seconds);
    if (ok) {
        ++totals_.done;
        return;
    }
    ++totals_.failed;
    if (failures_.size() < 20)
        failures_.push_back(what);
}

// One user's steps. A seed's title is its file name, so that the listing tells which row a
// published file became.
void ClusterLoad::work(unsigned user)
{
    ServiceClient client(service_);
    const std::string account = prefix_ + std::to_string(user);
    // Seeded by user number, so each user draws a different but repeatable sequence.
    std::mt19937 random(user * 7919 + 1);
    unsigned sequence = 0;
    std::vector<std::pair<std::string, std::string>> known;   // ID and title of listed rows
    // Per-account file names keep the threads from writing each other's files.
    const std::string seedPath = downloadFolder_ + "/" + account + ".upload";
    const std::string downloadPath = downloadFolder_ + "/" + account + ".download";

    while (running_) {
        auto began = std::chrono::steady_clock::now();
        if (!client.loggedIn()) {
            const bool in = client.logIn(account, password) == LoginResult::LoggedIn;
            note(in, "log-in of " + account + " (status " + std::to_string(client.lastStatus()) + ")", began);
            if (!in)
                continue;
            // Restarted so that the step after a log-in is timed without the log-in.
            began = std::chrono::steady_clock::now();
        }
        // Steps 0–2 list, 3–4 look up, 5–7 publish and 8–9 download; with no known rows it always
        // lists, so the branches that index known never see it empty.
        const auto step = random() % 10;
        if (step < 3 || known.empty()) {
            SeedRows rows = client.listSeeds();
            const bool ok = client.lastStatus() == 200;
            note(ok, "listing (status " + std::to_string(client.lastStatus()) + ")", began);
            if (ok) {
                known.clear();
                for (std::size_t r = 0; r < rows.size(); ++r)
                    known.emplace_back(std::string(rows.id(r)), std::string(rows.field(r, SeedColumn::Title)));
            }
        } else if (step < 5) {
            const auto& [id, title] = known[random() % known.size()];
            const SeedLookup lookup = client.findSeed(id);
            note(lookup.found, "lookup of " + id + " (status " + std::to_string(client.lastStatus()) + ")", began);
        } else if (step < 8) {
            const std::string name = account + "-" + std::to_string(sequence++) + ".torrent";
            std::ofstream(seedPath, std::ios::binary | std::ios::trunc) << seedBytes(name);
            const LocalSeedFile file(seedPath);
            const SeedDraft draft{name, name, "published under load", 0};
            // The && means publishing is tried only after the upload finished.
            const bool ok = client.uploadSeed(file, draft, {}) == TransferOutcome::Done && client.publishSeed(draft);
            note(ok, "publish of " + name + " (status " + std::to_string(client.lastStatus()) + ")", began);
            if (ok) {
                std::lock_guard lock(mutex_);
                published_.insert(name);
            }
        } else {
            const auto& [id, title] = known[random() % known.size()];
            const bool ok = client.downloadSeed(id, {}, downloadPath, {}) == TransferOutcome::Done;
            note(ok, "download of " + id + " (status " + std::to_string(client.lastStatus()) + ")", began);
            if (ok) {
                std::lock_guard lock(mutex_);
                // Counted by title, which for rows this load published is the same file name
                // stored in published_, so the two can be compared.
                ++downloads_[title];
            }
        }
    }
}

} // namespace farrowlind::testing
