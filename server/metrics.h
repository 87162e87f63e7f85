#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace farrowlind::service {

// Requests by route and status, and a latency histogram per route, in the Prometheus text
// format. Routes are the fixed names the server gives its handlers, so the series stay few.
class Metrics {
public:
    void record(const std::string& route, int status, double seconds);
    // The whole exposition; `sessions` is the count of open sessions, or negative when unknown.
    std::string text(std::int64_t sessions) const;

private:
    static constexpr std::array<double, 11> bucketBounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                            0.5,   1.0,  2.5,   5.0,  10.0};
    struct Histogram {
        std::array<std::uint64_t, bucketBounds.size()> buckets{};
        std::uint64_t count = 0;
        double sum = 0;
    };

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::uint64_t> requests_;
    std::map<std::string, Histogram> latency_;
};

} // namespace farrowlind::service
