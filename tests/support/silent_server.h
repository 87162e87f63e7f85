#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace farrowlind::testing {

// A TCP server on 127.0.0.1 that accepts every connection and then never answers, or only
// trickles one byte now and then: what a hung or crawling server looks like to a client.
class SilentServer {
public:
    // A zero interval never sends anything.
    explicit SilentServer(std::chrono::milliseconds trickleInterval = std::chrono::milliseconds(0));
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::uint16_t port() const { return port_; }
    int acceptedConnections() const { return accepted_.load(); }
    // When the first connection came in; the epoch while none has.
    std::chrono::steady_clock::time_point firstAccepted() const { return firstAccepted_.load(); }

private:
    void serve(std::chrono::milliseconds trickleInterval);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<std::chrono::steady_clock::time_point> firstAccepted_{};
    std::thread thread_;
};

} // namespace farrowlind::testing
