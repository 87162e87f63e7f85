/*
 * Serves client connections for an HTTP server: the loop in run accepts sockets, counts them per
 * address, and parks idle ones in epoll with EPOLLONESHOT. When a parked socket becomes readable
 * it is dispatched to a bounded queue that worker threads drain. Each worker wraps the connection
 * in an EdgeStream, which applies head, body, read and write deadlines and a lowest reply rate,
 * and calls serve_ for each request. A connection kept alive goes back through `returned_` and the
 * eventfd waker so that the loop parks it again. The queue, the returned list, the per-address
 * counts and `stopping_` are shared under `mutex_`, while `parked_` is used only by the loop
 * thread. bind must succeed before run does anything, and useTls must come before run.
 */
#include "server/connection_edge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace farrowlind::service {
namespace {

using Clock = std::chrono::steady_clock;

// The stream a worker thread is serving right now, read through currentEdgeStream; it is null
// outside serveConnection.
thread_local EdgeStream* servedStream = nullptr;

int millisecondsUntil(Clock::time_point deadline)
{
    // Rounded up, so a deadline 0.2 ms away still waits 1 ms instead of not at all, and clamped to
    // between zero and one hour so it fits poll's int timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60 * 60 * 1000));
}

// Whether the socket is ready for the events before the deadline.
bool readyBefore(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd polled{fd, events, 0};
        const int timeout = millisecondsUntil(deadline);
        const int n = ::poll(&polled, 1, timeout);
        if (n > 0)
            return (polled.revents & (events | POLLHUP | POLLERR)) != 0;
        // EINTR polls again with the time that is left, while a timeout or any other error answers
        // false.
        if (n == 0 || errno != EINTR)
            return false;
    }
}

std::string numericAddress(const sockaddr_storage& address, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        port = ntohs(v6.sin6_port);
        // An IPv4 client of a dual-stack socket counts under its IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
            return text;
        }
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return text;
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    port = ntohs(v4.sin_port);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return text;
}

} // namespace

// One client connection: its socket, its TLS state once a handshake began, and the bytes read
// ahead of the request that takes them.
class EdgeConnection {
public:
    EdgeConnection(int socket, std::string peer, int port)
        : fd(socket)
        , address(std::move(peer))
        , peerPort(port)
    {
    }
    // Quiet shutdown neither sends close_notify nor waits for the peer. The SSL object is freed
    // before the socket it uses is closed.
    ~EdgeConnection()
    {
        if (ssl) {
            SSL_set_quiet_shutdown(ssl.get(), 1);
            SSL_shutdown(ssl.get());
        }
        ssl.reset();
        ::close(fd);
    }
    EdgeConnection(const EdgeConnection&) = delete;
    EdgeConnection& operator=(const EdgeConnection&) = delete;

    // Bytes left in the buffer, or decrypted bytes held inside the SSL object, mean the next
    // request can be read without waiting on the socket.
    bool buffered() const { return begin < end || (ssl && SSL_pending(ssl.get()) > 0); }

    // The socket is non-blocking, so SSL_accept is repeated after each readiness wait until it
    // completes or the deadline passes.
    bool handshake(SSL_CTX* context, Clock::time_point deadline)
    {
        ssl.reset(SSL_new(context));
        if (!ssl || SSL_set_fd(ssl.get(), fd) != 1)
            return false;
        for (;;) {
            const int result = SSL_accept(ssl.get());
            if (result == 1)
                return true;
            if (!waitForTls(result, deadline))
                return false;
        }
    }

    // Reads what the peer has sent into the buffer: the count, 0 at its end, -1 on a failure
    // or when the deadline passed.
    ssize_t fill(Clock::time_point deadline)
    {
        // Called only when the buffer is empty, so it starts over from the front.
        begin = end = 0;
        for (;;) {
            const int n = ssl ? SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()))
                              : static_cast<int>(::recv(fd, buffer.data(), buffer.size(), 0));
            if (n > 0) {
                end = static_cast<std::size_t>(n);
                return n;
            }
            if (ssl) {
                // The peer's close_notify is a clean end of stream.
                if (SSL_get_error(ssl.get(), n) == SSL_ERROR_ZERO_RETURN)
                    return 0;
                if (!waitForTls(n, deadline))
                    return -1;
            } else if (n == 0) {
                return 0;
            } else if (errno != EINTR && (errno != EAGAIN || !readyBefore(fd, POLLIN, deadline))) {
                return -1;
            }
        }
    }

    bool send(const char* data, std::size_t size, Clock::time_point deadline)
    {
        while (size > 0) {
            // SSL_write takes an int, so each call passes at most 1 GiB. Partial writes are
            // enabled, so `n` can be smaller than the size passed. MSG_NOSIGNAL turns a write to a
            // closed peer into an error instead of SIGPIPE.
            const int n = ssl ? SSL_write(ssl.get(), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)))
                              : static_cast<int>(::send(fd, data, size, MSG_NOSIGNAL));
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
            } else if (ssl ? !waitForTls(n, deadline)
                           : errno != EINTR && (errno != EAGAIN || !readyBefore(fd, POLLOUT, deadline))) {
                return false;
            }
        }
        return true;
    }

    const int fd;
    const std::string address;
    const int peerPort;
    std::unique_ptr<SSL, void (*)(SSL*)> ssl{nullptr, SSL_free};
    std::array<char, 16 * 1024> buffer{};
    std::size_t begin = 0;
    std::size_t end = 0;
    // Requests started on this connection: compared with requestsPerConnection, and zero while the
    // connection waits for its first request.
    unsigned served = 0;
    bool registered = false;   // in the poller's set, perhaps disarmed
    // The time at which closeIdle closes the connection if it is still parked.
    Clock::time_point idleUntil;
    Clock::time_point readySince;   // its request's first bytes arrived: the head's time runs

private:
    // Turns SSL's want-read or want-write into a wait on the socket; any other error ends the
    // operation.
    bool waitForTls(int result, Clock::time_point deadline)
    {
        switch (SSL_get_error(ssl.get(), result)) {
        case SSL_ERROR_WANT_READ:
            return readyBefore(fd, POLLIN, deadline);
        case SSL_ERROR_WANT_WRITE:
            return readyBefore(fd, POLLOUT, deadline);
        default:
            return false;
        }
    }
};

EdgeStream::EdgeStream(EdgeConnection& connection, const EdgeLimits& limits)
    : connection_(connection)
    , limits_(limits)
{
    // The head's time for the first request counts from the moment the connection was dispatched,
    // so time spent waiting in the queue is included.
    beginRequest(connection.readySince);
}

// Called before each request: the head gets a fresh byte budget and a deadline measured from its
// arrival, and the write counters restart so the reply-rate rule applies to each reply separately.
void EdgeStream::beginRequest(Clock::time_point arrived)
{
    inHead_ = true;
    headLeft_ = limits_.headBytes;
    headDeadline_ = arrived + limits_.headTime;
    firstWrite_ = {};
    written_ = 0;
}

void EdgeStream::headRead()
{
    inHead_ = false;
    // The body gets one absolute deadline from the moment the head was read.
    bodyDeadline_ = Clock::now() + limits_.bodyTime;
}

EdgeStream::Clock::time_point EdgeStream::readDeadline() const
{
    // During the head the deadline is fixed. During the body each read gets readTime but never
    // runs past the body deadline; for example, with readTime 10 s and the body deadline 4 s away,
    // the read gets 4 s.
    return inHead_ ? headDeadline_ : std::min(Clock::now() + limits_.readTime, bodyDeadline_);
}

// Each byte the client has taken earns the reply 1/lowestReplyRate seconds: a client that
// reads slower than that on average is cut off, however patient each single wait. Bytes still
// in the buffers on the way earn nothing.
EdgeStream::Clock::time_point EdgeStream::writeDeadline() const
{
    // SIOCOUTQ gives the bytes still in the socket's send queue. If the ioctl fails, every written
    // byte is counted as taken.
    int unacknowledged = 0;
    if (::ioctl(connection_.fd, SIOCOUTQ, &unacknowledged) != 0)
        unacknowledged = 0;
    const std::uint64_t taken = written_ - std::min<std::uint64_t>(written_, static_cast<std::uint64_t>(unacknowledged));
    const auto earned = std::chrono::duration<double>(static_cast<double>(taken)
                                                      / static_cast<double>(std::max<std::size_t>(limits_.lowestReplyRate, 1)));
    const auto allowance = firstWrite_ + limits_.writeTime + std::chrono::duration_cast<Clock::duration>(earned);
    return std::min(Clock::now() + limits_.writeTime, allowance);
}

bool EdgeStream::peerHasAll()
{
    // The deadline is fixed at entry. The queue is checked every 2 ms until it is empty, the peer
    // hangs up, the ioctl fails or the deadline passes.
    const Clock::time_point deadline = writeDeadline();
    for (;;) {
        int unacknowledged = 0;
        if (::ioctl(connection_.fd, SIOCOUTQ, &unacknowledged) != 0)
            return false;
        if (unacknowledged == 0)
            return true;
        pollfd polled{connection_.fd, 0, 0};
        if (::poll(&polled, 1, 2) < 0 || (polled.revents & (POLLHUP | POLLERR)) != 0 || Clock::now() > deadline)
            return false;
    }
}

bool EdgeStream::is_readable() const
{
    // Buffered bytes answer at once, without polling.
    return connection_.buffered() || readyBefore(connection_.fd, POLLIN, readDeadline());
}

bool EdgeStream::is_writable() const
{
    // Before the first write there is no first-write time to measure a rate from, so a plain
    // writeTime window applies.
    return readyBefore(connection_.fd, POLLOUT, written_ == 0 ? Clock::now() + limits_.writeTime : writeDeadline());
}

ssize_t EdgeStream::read(char* ptr, size_t size)
{
    // Head reads are capped by the bytes left in the budget; for example, with 8192 allowed and
    // 8000 read, a read asking for 4096 gets at most 192, and the read after that fails.
    if (inHead_) {
        // A head over its budget ends here, before anything of it is kept.
        if (headLeft_ == 0)
            return -1;
        size = std::min(size, headLeft_);
    }
    EdgeConnection& c = connection_;
    if (c.begin == c.end) {
        // A result of 0 (end of stream) or -1 (failure or timeout) is passed straight to the
        // caller.
        const ssize_t filled = c.fill(readDeadline());
        if (filled <= 0)
            return filled;
    }
    const std::size_t taken = std::min(size, c.end - c.begin);
    std::memcpy(ptr, c.buffer.data() + c.begin, taken);
    c.begin += taken;
    if (inHead_)
        headLeft_ -= taken;
    return static_cast<ssize_t>(taken);
}

ssize_t EdgeStream::write(const char* ptr, size_t size)
{
    // Set once per request, on its first write; beginRequest clears it again.
    if (written_ == 0 && firstWrite_ == Clock::time_point{})
        firstWrite_ = Clock::now();
    // Checked before the buffers on the way take more: they could hide a client that stopped.
    const Clock::time_point deadline = writeDeadline();
    if (Clock::now() >= deadline || !connection_.send(ptr, size, deadline))
        return -1;
    // This counts bytes handed to the socket or to SSL, including those still queued, which
    // writeDeadline subtracts.
    written_ += size;
    return static_cast<ssize_t>(size);
}

void EdgeStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    ip = connection_.address;
    port = connection_.peerPort;
}

void EdgeStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ip.clear();
    port = 0;
    // The local address is read from the socket each time it is asked for; on failure the caller
    // gets an empty address and port 0.
    if (::getsockname(connection_.fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        ip = numericAddress(local, port);
}

socket_t EdgeStream::socket() const
{
    return connection_.fd;
}

EdgeStream* currentEdgeStream()
{
    return servedStream;
}

ConnectionEdge::ConnectionEdge(EdgeLimits limits, Serve serve)
    : limits_(std::move(limits))
    , serve_(std::move(serve))
{
}

ConnectionEdge::~ConnectionEdge()
{
    // run also joins its workers and clears the list, so only workers still joinable are joined
    // here.
    stop();
    for (std::thread& worker : workers_)
        if (worker.joinable())
            worker.join();
    for (int fd : {listener_, poller_, waker_})
        if (fd >= 0)
            ::close(fd);
}

bool ConnectionEdge::useTls(const std::string& certFile, const std::string& keyFile, std::string& error)
{
    tls_.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* context = tls_.get();
    // TLS 1.2 with ephemeral key exchange and AEAD only; every TLS 1.3 suite qualifies.
    const bool made = context && SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1
                      && SSL_CTX_set_cipher_list(context, "ECDHE+AESGCM:ECDHE+CHACHA20") == 1;
    if (!made) {
        error = "cannot set up TLS";
        return false;
    }
    // Renegotiation and compression are turned off, and the server's cipher order takes
    // precedence.
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
    // Partial writes together with a moving write buffer let send advance its pointer after a
    // partial write and retry with a different pointer after a want-write.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The certificate chain and the key are loaded, and the key must match the certificate.
    if (SSL_CTX_use_certificate_chain_file(context, certFile.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(context) != 1) {
        error = "cannot load [listen] cert_file " + certFile + " and key_file " + keyFile;
        tls_.reset();
        return false;
    }
    return true;
}

bool ConnectionEdge::bind(const std::string& address, std::uint32_t port, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) == 0) {
        // The addresses found are tried in order until one socket binds and listens, with a
        // backlog of 1024; sockets that fail are closed.
        for (addrinfo* a = found; a && listener_ < 0; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            const int on = 1;
            if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0
                && ::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1024) == 0)
                listener_ = fd;
            else if (fd >= 0)
                ::close(fd);
        }
        ::freeaddrinfo(found);
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    int boundPort = 0;
    // Reading the port back gives the real port when 0 asked for any free one, and leaves `port_`
    // at 0 when nothing is listening.
    if (listener_ >= 0 && ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        numericAddress(bound, boundPort);
    port_ = static_cast<std::uint32_t>(boundPort);
    // Every connection is a descriptor: take what the system allows, and keep some back for the
    // database, the store and files.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        // The soft limit is raised to the hard limit, then read back, since the raise may not take
        // effect.
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
        constexpr rlim_t keptBack = 256;
        // For example, a descriptor limit of 4096 caps connections at 3840 when more were
        // configured.
        if (files.rlim_cur > keptBack && files.rlim_cur - keptBack < limits_.connections)
            limits_.connections = static_cast<unsigned>(files.rlim_cur - keptBack);
    }
    if (port_ == 0) {
        error = "cannot listen on " + address + " port " + std::to_string(port);
        return false;
    }
    poller_ = ::epoll_create1(EPOLL_CLOEXEC);
    // Other threads write to the eventfd to interrupt epoll_wait.
    waker_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event listening{EPOLLIN, {.fd = listener_}};
    epoll_event waking{EPOLLIN, {.fd = waker_}};
    if (poller_ < 0 || waker_ < 0 || ::epoll_ctl(poller_, EPOLL_CTL_ADD, listener_, &listening) != 0
        || ::epoll_ctl(poller_, EPOLL_CTL_ADD, waker_, &waking) != 0) {
        error = "cannot watch connections";
        return false;
    }
    return true;
}

bool ConnectionEdge::run()
{
    if (poller_ < 0)
        return false;
    for (unsigned i = 0; i < std::max(limits_.workers, 1u); ++i)
        workers_.emplace_back([this] { work(); });
    std::array<epoll_event, 128> events{};
    auto lastSweep = Clock::now();
    for (;;) {
        // The 250 ms timeout keeps the idle sweep and the check of `stopping_` running even when
        // nothing happens.
        const int n = ::epoll_wait(poller_, events.data(), static_cast<int>(events.size()), 250);
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == listener_) {
                // Running out of descriptors or memory rests the listener; the next sweep turns it
                // back on.
                if (!accept())
                    restListener(true);
            } else if (fd == waker_) {
                std::uint64_t count = 0;
                // Reading the eventfd resets its counter so it stops reporting ready.
                [[maybe_unused]] const ssize_t ignored = ::read(waker_, &count, sizeof count);
            } else if (auto parked = parked_.find(fd); parked != parked_.end()) {
                std::unique_ptr<EdgeConnection> connection = std::move(parked->second);
                parked_.erase(parked);
                dispatch(std::move(connection));
            }
        }
        // The list is swapped out under the lock and parked outside it.
        std::deque<std::unique_ptr<EdgeConnection>> returned;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
            returned.swap(returned_);
        }
        for (auto& connection : returned)
            park(std::move(connection));
        if (Clock::now() - lastSweep > std::chrono::milliseconds(250)) {
            closeIdle();
            restListener(false);
            lastSweep = Clock::now();
        }
    }
    // Queued but unserved connections are taken out so that workers exit once their current
    // requests end; these connections close when `dropped` leaves scope.
    std::deque<std::unique_ptr<EdgeConnection>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    ready_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
    // Clearing the parked map closes every parked socket.
    parked_.clear();
    return true;
}

// May be called from any thread: it wakes the waiting workers and interrupts epoll_wait.
void ConnectionEdge::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    wake();
}

void ConnectionEdge::wake()
{
    const std::uint64_t one = 1;
    if (waker_ >= 0)
        [[maybe_unused]] const ssize_t ignored = ::write(waker_, &one, sizeof one);
}

bool ConnectionEdge::unlimited(const std::string& address) const
{
    return std::find(limits_.unlimitedPeers.begin(), limits_.unlimitedPeers.end(), address)
           != limits_.unlimitedPeers.end();
}

// With no file descriptor left, the listener would be ready again at once and the poller would
// spin: it rests a moment instead, while the connections it has are served and closed.
void ConnectionEdge::restListener(bool rest)
{
    if (rest == listenerResting_)
        return;
    // An interest of zero events keeps the listener registered but silent.
    epoll_event listening{rest ? 0u : static_cast<std::uint32_t>(EPOLLIN), {.fd = listener_}};
    if (::epoll_ctl(poller_, EPOLL_CTL_MOD, listener_, &listening) == 0)
        listenerResting_ = rest;
}

bool ConnectionEdge::accept()
{
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
        int port = 0;
        std::string address = numericAddress(peer, port);
        {
            std::lock_guard lock(mutex_);
            Address& counted = addresses_[address];
            // A connection over the total cap, or over its address's cap unless the address is
            // unlimited, is closed without being read. The address entry is removed only if it was
            // just created for it.
            const bool refused = connections_ >= limits_.connections
                                 || (counted.connections >= limits_.connectionsPerAddress && !unlimited(address));
            if (refused) {
                if (counted.connections == 0)
                    addresses_.erase(address);
                ::close(fd);
                continue;
            }
            ++counted.connections;
            ++connections_;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        park(std::make_unique<EdgeConnection>(fd, std::move(address), port));
    }
}

// Waits for the connection's next request without a worker; a new connection gets the
// head's time for its first bytes, a kept-alive one the idle time.
void ConnectionEdge::park(std::unique_ptr<EdgeConnection> connection)
{
    connection->idleUntil = Clock::now() + (connection->served == 0 ? limits_.headTime : limits_.idleTime);
    // EPOLLONESHOT reports one event and then disarms, so a connection is dispatched only once
    // while a worker holds it. EPOLLRDHUP also reports a peer that closed, and the read that
    // follows then returns 0.
    epoll_event watched{EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, {.fd = connection->fd}};
    const int operation = connection->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    // A connection that cannot be watched is closed, and its counts are released.
    if (::epoll_ctl(poller_, operation, connection->fd, &watched) != 0) {
        const std::string address = connection->address;
        connection.reset();
        forget(address);
        return;
    }
    connection->registered = true;
    const int fd = connection->fd;
    parked_[fd] = std::move(connection);
}

void ConnectionEdge::closeIdle()
{
    const auto now = Clock::now();
    for (auto it = parked_.begin(); it != parked_.end();) {
        if (it->second->idleUntil > now) {
            ++it;
            continue;
        }
        const std::string address = it->second->address;
        // Erasing destroys the connection, which closes the socket and so removes it from epoll.
        it = parked_.erase(it);
        forget(address);
    }
}

void ConnectionEdge::dispatch(std::unique_ptr<EdgeConnection> connection)
{
    connection->readySince = Clock::now();
    std::unique_lock lock(mutex_);
    Address& counted = addresses_[connection->address];
    // Once an address has reached its busy cap, its further connections wait in that address's own
    // list; finished moves one into the queue each time a connection of the same address is done.
    if (counted.busy >= limits_.busyPerAddress && !unlimited(connection->address)) {
        counted.waiting.push_back(std::move(connection));
        return;
    }
    if (!roomForOneMore()) {
        // No worker will be free soon: closed unread rather than answered by someone's time.
        const std::string address = connection->address;
        lock.unlock();
        connection.reset();
        forget(address);
        return;
    }
    ++counted.busy;
    queue_.push_back(std::move(connection));
    lock.unlock();
    ready_.notify_one();
}

// Under the lock: a worker is idle for it, or the queue has room.
bool ConnectionEdge::roomForOneMore() const
{
    // For example, with 8 workers and a queue of 32, there is room while queued plus busy stays
    // below 40.
    return queue_.size() + busyWorkers_ < std::size_t{limits_.workers} + limits_.queue;
}

void ConnectionEdge::work()
{
    for (;;) {
        std::unique_ptr<EdgeConnection> connection;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            // A worker exits only when stopping and the queue is empty; run empties the queue when
            // it stops.
            if (queue_.empty())
                return;
            connection = std::move(queue_.front());
            queue_.pop_front();
            ++busyWorkers_;
        }
        serveConnection(std::move(connection));
        std::lock_guard lock(mutex_);
        --busyWorkers_;
    }
}

void ConnectionEdge::serveConnection(std::unique_ptr<EdgeConnection> connection)
{
    EdgeStream stream(*connection, limits_);
    // Serving can go ahead without TLS, with an SSL object kept from an earlier request, or after
    // a handshake that completes within the head time from arrival.
    bool keep = !tls_ || connection->ssl || connection->handshake(tls_.get(), connection->readySince + limits_.headTime);
    servedStream = &stream;
    bool first = true;
    while (keep) {
        stream.beginRequest(first ? connection->readySince : Clock::now());
        first = false;
        bool closed = false;
        // The count is raised before serving, so serve_ is told when this is the last request,
        // which is also the case while stopping.
        bool closeAfter = ++connection->served >= limits_.requestsPerConnection;
        {
            std::lock_guard lock(mutex_);
            closeAfter = closeAfter || stopping_;
        }
        keep = serve_(stream, closeAfter, closed) && !closed && !closeAfter;
        // Requests sent ahead on the same connection are served now; otherwise it waits parked.
        if (!connection->buffered())
            break;
    }
    servedStream = nullptr;
    finished(std::move(connection), keep);
}

// The busy count is released under the lock. A connection kept alive goes to `returned_`, and one
// connection waiting for this address moves into the queue if there is room. The waker makes the
// loop park the returned connection promptly.
void ConnectionEdge::finished(std::unique_ptr<EdgeConnection> connection, bool keep)
{
    const std::string address = connection->address;
    if (!keep)
        connection.reset();
    {
        std::lock_guard lock(mutex_);
        Address& counted = addresses_[address];
        --counted.busy;
        if (keep)
            returned_.push_back(std::move(connection));
        if (!counted.waiting.empty() && roomForOneMore()) {
            ++counted.busy;
            queue_.push_back(std::move(counted.waiting.front()));
            counted.waiting.pop_front();
            ready_.notify_one();
        }
    }
    if (!keep)
        forget(address);
    else
        wake();
}

// Called once for each closed connection; the address entry is dropped when nothing of it remains.
void ConnectionEdge::forget(const std::string& address)
{
    std::lock_guard lock(mutex_);
    --connections_;
    const auto counted = addresses_.find(address);
    if (counted == addresses_.end())
        return;
    --counted->second.connections;
    if (counted->second.connections == 0 && counted->second.busy == 0 && counted->second.waiting.empty())
        addresses_.erase(counted);
}

} // namespace farrowlind::service
