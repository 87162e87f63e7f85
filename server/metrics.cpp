/*
 * Counts requests and latencies in ordered maps under one mutex; record updates them, and text
 * renders them in the Prometheus text format, sorted by route and then by status.
 */
#include "server/metrics.h"

#include <cstdio>

namespace farrowlind::service {
namespace {

std::string number(double value)
{
    char text[32];
    // %.6g keeps bounds short: 0.005 prints as "0.005", 1.0 as "1" and 10.0 as "10".
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

} // namespace

void Metrics::record(const std::string& route, int status, double seconds)
{
    std::lock_guard lock(mutex_);
    ++requests_[{route, status}];
    Histogram& histogram = latency_[route];
    // Buckets are cumulative: a 0.03 s request raises the eight buckets from 0.05 up to 10, while
    // a request over 10 s raises only count and sum.
    for (std::size_t i = 0; i < bucketBounds.size(); ++i)
        if (seconds <= bucketBounds[i])
            ++histogram.buckets[i];
    ++histogram.count;
    histogram.sum += seconds;
}

std::string Metrics::text(std::int64_t sessions) const
{
    std::lock_guard lock(mutex_);
    std::string out;
    out += "# HELP farrowlind_requests_total Requests answered, by route and status.\n";
    out += "# TYPE farrowlind_requests_total counter\n";
    for (const auto& [key, count] : requests_)
        out += "farrowlind_requests_total{route=\"" + key.first + "\",status=\""
               + std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
    out += "# HELP farrowlind_request_duration_seconds Time from the request's arrival to its answer.\n";
    out += "# TYPE farrowlind_request_duration_seconds histogram\n";
    for (const auto& [route, histogram] : latency_) {
        const std::string name = "farrowlind_request_duration_seconds";
        const std::string label = "route=\"" + route + "\"";
        for (std::size_t i = 0; i < bucketBounds.size(); ++i)
            out += name + "_bucket{" + label + ",le=\"" + number(bucketBounds[i]) + "\"} "
                   + std::to_string(histogram.buckets[i]) + "\n";
        // The +Inf bucket equals the count, because every request falls within it.
        out += name + "_bucket{" + label + ",le=\"+Inf\"} " + std::to_string(histogram.count) + "\n";
        out += name + "_sum{" + label + "} " + number(histogram.sum) + "\n";
        out += name + "_count{" + label + "} " + std::to_string(histogram.count) + "\n";
    }
    // A negative sessions value leaves the gauge out of the output entirely.
    if (sessions >= 0) {
        out += "# HELP farrowlind_sessions Sessions that have not expired.\n";
        out += "# TYPE farrowlind_sessions gauge\n";
        out += "farrowlind_sessions " + std::to_string(sessions) + "\n";
    }
    return out;
}

} // namespace farrowlind::service
