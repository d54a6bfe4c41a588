#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/deadline_call.h"
#include "platform/tcp_probe.h"

namespace zarn {

namespace {

using clock = std::chrono::steady_clock;

struct endpoint {
    sockaddr_storage address{};
    socklen_t size = 0;
    int family = 0;
};

class addressList {
public:
    addressList(const std::string& host, const std::string& port, int flags) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = flags | AI_NUMERICSERV;
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list_) != 0) list_ = nullptr;
    }
    ~addressList() {
        if (list_) ::freeaddrinfo(list_);
    }
    addressList(const addressList&) = delete;
    addressList& operator=(const addressList&) = delete;

    std::vector<endpoint> endpoints() const {
        std::vector<endpoint> all;
        for (const addrinfo* each = list_; each; each = each->ai_next) {
            endpoint e;
            std::memcpy(&e.address, each->ai_addr, each->ai_addrlen);
            e.size = each->ai_addrlen;
            e.family = each->ai_family;
            all.push_back(e);
        }
        return all;
    }

private:
    addrinfo* list_ = nullptr;
};

class socketHandle {
public:
    explicit socketHandle(int family) : fd_(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~socketHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    socketHandle(const socketHandle&) = delete;
    socketHandle& operator=(const socketHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A literal needs no lookup; a name is looked up on a helper thread so that the deadline holds.
std::vector<endpoint> resolve(const std::string& host, const std::string& port, clock::time_point deadline) {
    if (std::vector<endpoint> literal = addressList(host, port, AI_NUMERICHOST).endpoints(); !literal.empty())
        return literal;
    return callBefore(deadline, [host, port] { return addressList(host, port, 0).endpoints(); })
        .value_or(std::vector<endpoint>{});
}

bool connectsBefore(const endpoint& target, clock::time_point deadline) {
    socketHandle sock(target.family);
    if (sock.get() < 0) return false;
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&target.address), target.size) == 0) return true;
    if (errno != EINPROGRESS) return false;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{sock.get(), POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    return ::poll(&waiting, 1, static_cast<int>(left.count())) == 1 &&
           ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

bool tcpConnects(const std::string& host, int port, std::chrono::milliseconds limit) {
    if (port < 1 || port > 65535) return false;
    const clock::time_point deadline = clock::now() + limit;
    for (const endpoint& target : resolve(host, std::to_string(port), deadline))
        if (clock::now() < deadline && connectsBefore(target, deadline)) return true;
    return false;
}

}  // namespace zarn
