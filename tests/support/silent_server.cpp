#include "tests/support/silent_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace farrowlind::testing {
namespace {

// Bounds how long the destructor waits for the thread, and how late a trickled byte can be.
constexpr int pollMs = 20;

} // namespace

SilentServer::SilentServer(std::chrono::milliseconds trickleInterval)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so sin_port is 0 and the kernel chooses a free port.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 16) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("silent server: no listening socket");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, trickleInterval] { serve(trickleInterval); });
}

SilentServer::~SilentServer()
{
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

void SilentServer::serve(std::chrono::milliseconds trickleInterval)
{
    std::vector<int> clients;
    auto nextByte = std::chrono::steady_clock::now() + trickleInterval;
    while (!stopping_) {
        pollfd waiting {listener_, POLLIN, 0};
        if (::poll(&waiting, 1, pollMs) > 0) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // fetch_add returns the previous count, so only the first accepted connection
                // records its time.
                if (accepted_.fetch_add(1) == 0)
                    firstAccepted_ = std::chrono::steady_clock::now();
                clients.push_back(client);
            }
        }
        if (trickleInterval.count() > 0 && std::chrono::steady_clock::now() >= nextByte) {
            // The deadline moves by a fixed step rather than from now, so a late loop sends again
            // on each pass until it has caught up.
            nextByte += trickleInterval;
            for (const int client : clients)
                ::send(client, "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    for (const int client : clients)
        ::close(client);
}

} // namespace farrowlind::testing
