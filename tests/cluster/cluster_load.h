#pragma once

#include "core/connection_settings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace farrowlind::testing {

// Users of the service mode working at once, each with its own service client (the desktop
// program's core), each step straight after the last: list, look up, publish, download. It
// records what the service acknowledged, to be checked against the database afterwards.
class ClusterLoad {
public:
    struct Totals {
        std::uint64_t done = 0;      // operations acknowledged
        std::uint64_t failed = 0;    // operations that failed even after the client's retries
        double slowestSeconds = 0;   // the longest any one operation took
    };

    ClusterLoad(ServiceSettings service, unsigned users, std::string userPrefix,
                std::string downloadFolder);
    ~ClusterLoad();
    ClusterLoad(const ClusterLoad&) = delete;
    ClusterLoad& operator=(const ClusterLoad&) = delete;

    // Registers and logs in every user; false when one could not.
    bool prepare(std::string& why);
    void start();
    void stop();
    Totals totals() const;

    // Acknowledged publishes (file names) and acknowledged downloads per file name.
    std::set<std::string> published() const;
    std::map<std::string, std::uint64_t> downloads() const;
    std::vector<std::string> failures() const;   // what failed, for the test's message

private:
    void work(unsigned user);
    void note(bool ok, const std::string& what, std::chrono::steady_clock::time_point began);

    ServiceSettings service_;
    unsigned users_;
    std::string prefix_;
    std::string downloadFolder_;
    std::atomic<bool> running_{false};
    std::vector<std::thread> threads_;

    mutable std::mutex mutex_;
    Totals totals_;
    std::set<std::string> published_;
    std::map<std::string, std::uint64_t> downloads_;
    std::vector<std::string> failures_;
};

} // namespace farrowlind::testing
