#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace farrowlind::service {

// What the edge grants connections and addresses before any request is read. A slow or
// hostile client holds at most its own address's share, and never for longer than these.
struct EdgeLimits {
    unsigned workers = 64;                 // threads that serve requests
    unsigned queue = 256;                  // connections with a request waiting for a worker
    unsigned connections = 4096;           // open connections in all
    unsigned connectionsPerAddress = 32;
    unsigned busyPerAddress = 8;           // requests served for one address at once
    std::chrono::seconds headTime{10};     // the TLS handshake and the whole request head
    std::size_t headBytes = 32 * 1024;     // request line and headers together
    std::chrono::seconds readTime{10};     // the longest wait for more of a body
    std::chrono::seconds bodyTime{60};     // the whole body
    std::chrono::seconds writeTime{10};    // the longest wait for a client to take more
    std::size_t lowestReplyRate = 4096;    // bytes per second a reply averages after writeTime
    std::chrono::seconds idleTime{5};      // a kept-alive connection waits this long, on no worker
    unsigned requestsPerConnection = 100;
    // Proxies speak for many clients: the caps per address do not apply to them.
    std::vector<std::string> unlimitedPeers;
};

class EdgeConnection;

// One connection as httplib's request processing sees it: reads and writes under the edge's
// deadlines, with the head's bytes counted.
class EdgeStream : public httplib::Stream {
public:
    EdgeStream(EdgeConnection& connection, const EdgeLimits& limits);

    // A new request whose first bytes arrived then: the head's deadline and byte budget start
    // again.
    void beginRequest(std::chrono::steady_clock::time_point arrived);
    // The head has been read; what follows is body, under the body's deadline.
    void headRead();
    // Waits until the peer has acknowledged every byte written so far; false when it went away
    // or took longer than the write time. Proves that a client holds what it was sent.
    bool peerHasAll();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override;

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point readDeadline() const;
    Clock::time_point writeDeadline() const;

    EdgeConnection& connection_;
    const EdgeLimits& limits_;
    bool inHead_ = true;
    std::size_t headLeft_ = 0;
    Clock::time_point headDeadline_;
    Clock::time_point bodyDeadline_;
    Clock::time_point firstWrite_;
    std::uint64_t written_ = 0;
};

// The stream of the request this thread is serving, or null outside a request.
EdgeStream* currentEdgeStream();

// Accepts connections, holds them while they are idle without a worker, and hands each
// request to a worker under the limits above. Over a cap, a connection is closed unread: the
// refusal costs no worker and waits on no client.
class ConnectionEdge {
public:
    // Serves one request on the stream; closeAfter asks it to end the connection. Returns
    // false, or sets closed, when the connection is done.
    using Serve = std::function<bool(EdgeStream& stream, bool closeAfter, bool& closed)>;

    ConnectionEdge(EdgeLimits limits, Serve serve);
    ~ConnectionEdge();
    ConnectionEdge(const ConnectionEdge&) = delete;
    ConnectionEdge& operator=(const ConnectionEdge&) = delete;

    // Loads the certificate and key, with only forward-secret suites; false with a reason.
    bool useTls(const std::string& certFile, const std::string& keyFile, std::string& error);
    // Port 0 takes any free port. False with a reason.
    bool bind(const std::string& address, std::uint32_t port, std::string& error);
    std::uint32_t port() const { return port_; }
    // Serves until stop().
    bool run();
    void stop();

private:
    struct Address {
        unsigned connections = 0;
        unsigned busy = 0;
        std::deque<std::unique_ptr<EdgeConnection>> waiting;   // ready, over the busy cap
    };
    bool accept();   // false when the system has no descriptor left
    void restListener(bool rest);
    void dispatch(std::unique_ptr<EdgeConnection> connection);
    void park(std::unique_ptr<EdgeConnection> connection);
    void closeIdle();
    void work();
    void serveConnection(std::unique_ptr<EdgeConnection> connection);
    void finished(std::unique_ptr<EdgeConnection> connection, bool keep);
    void forget(const std::string& address);
    bool unlimited(const std::string& address) const;
    void wake();
    bool roomForOneMore() const;

    EdgeLimits limits_;
    Serve serve_;
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> tls_{nullptr, SSL_CTX_free};
    int listener_ = -1;
    int poller_ = -1;
    int waker_ = -1;
    std::uint32_t port_ = 0;
    bool listenerResting_ = false;   // the poller's alone

    std::mutex mutex_;
    std::condition_variable ready_;
    bool stopping_ = false;
    std::map<std::string, Address> addresses_;
    unsigned connections_ = 0;
    unsigned busyWorkers_ = 0;
    std::deque<std::unique_ptr<EdgeConnection>> queue_;      // for the workers
    std::deque<std::unique_ptr<EdgeConnection>> returned_;   // kept alive, to be parked again
    std::map<int, std::unique_ptr<EdgeConnection>> parked_;  // the poller's alone
    std::vector<std::thread> workers_;
};

} // namespace farrowlind::service
