#include <mutex>

#include "platform/tcp_connect.h"

namespace zarn {

namespace {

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

}  // namespace

void prepareSockets() {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

bool connectsBefore(const socketEndpoint& target, std::chrono::steady_clock::time_point deadline) {
    socketHandle sock(target.Family);
    if (sock.get() == INVALID_SOCKET) return false;
    u_long nonBlocking = 1;
    ioctlsocket(sock.get(), FIONBIO, &nonBlocking);
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&target.Address), target.Size) == 0) return true;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
    auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(sock.get(), &writable);
    FD_SET(sock.get(), &failed);
    timeval wait{static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
    return ::select(0, nullptr, &writable, &failed, &wait) == 1 && FD_ISSET(sock.get(), &writable);
}

}  // namespace zarn
