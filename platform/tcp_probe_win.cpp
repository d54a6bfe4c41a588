#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/deadline_call.h"
#include "platform/tcp_probe.h"

namespace zarn {

namespace {

using clock = std::chrono::steady_clock;

struct endpoint {
    sockaddr_storage address{};
    int size = 0;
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
            e.size = static_cast<int>(each->ai_addrlen);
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
    explicit socketHandle(int family) : sock_(::socket(family, SOCK_STREAM, IPPROTO_TCP)) {}
    ~socketHandle() {
        if (sock_ != INVALID_SOCKET) closesocket(sock_);
    }
    socketHandle(const socketHandle&) = delete;
    socketHandle& operator=(const socketHandle&) = delete;
    SOCKET get() const { return sock_; }

private:
    SOCKET sock_;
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
    if (sock.get() == INVALID_SOCKET) return false;
    u_long nonBlocking = 1;
    ioctlsocket(sock.get(), FIONBIO, &nonBlocking);
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&target.address), target.size) == 0) return true;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
    auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - clock::now());
    if (left.count() <= 0) return false;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(sock.get(), &writable);
    FD_SET(sock.get(), &failed);
    timeval wait{static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
    return ::select(0, nullptr, &writable, &failed, &wait) == 1 && FD_ISSET(sock.get(), &writable);
}

}  // namespace

bool tcpConnects(const std::string& host, int port, std::chrono::milliseconds limit) {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (port < 1 || port > 65535) return false;
    const clock::time_point deadline = clock::now() + limit;
    for (const endpoint& target : resolve(host, std::to_string(port), deadline))
        if (clock::now() < deadline && connectsBefore(target, deadline)) return true;
    return false;
}

}  // namespace zarn
