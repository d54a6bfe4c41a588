#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "platform/connection_socket.h"

namespace zarn {

namespace {

SOCKET handle(nativeSocket socket) { return static_cast<SOCKET>(socket); }

socketAddress addressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return {text, ntohs(v4.sin_port)};
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return {text, ntohs(v6.sin6_port)};
    }
    return {};
}

int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

void sendWithoutDelay(nativeSocket socket) {
    BOOL yes = TRUE;
    setsockopt(handle(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

bool waitReadable(nativeSocket socket, std::chrono::milliseconds limit) {
    WSAPOLLFD waiting{handle(socket), POLLRDNORM, 0};
    return WSAPoll(&waiting, 1, static_cast<INT>(limit.count())) > 0;
}

std::ptrdiff_t receiveSome(nativeSocket socket, char* buffer, std::size_t size) {
    int got = recv(handle(socket), buffer, chunk(size), 0);
    return got == SOCKET_ERROR ? -1 : got;
}

bool sendAll(nativeSocket socket, const char* data, std::size_t size) {
    while (size > 0) {
        int sent = send(handle(socket), data, chunk(size), 0);
        if (sent == SOCKET_ERROR || sent == 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void closeConnection(nativeSocket socket) {
    shutdown(handle(socket), SD_BOTH);
    closesocket(handle(socket));
}

socketAddress peerAddress(nativeSocket socket) {
    sockaddr_storage address{};
    int size = sizeof address;
    if (getpeername(handle(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
    return addressText(address);
}

socketAddress localAddress(nativeSocket socket) {
    sockaddr_storage address{};
    int size = sizeof address;
    if (getsockname(handle(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
    return addressText(address);
}

}  // namespace zarn
