#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/connection_socket.h"

namespace zarn {

namespace {

int descriptor(nativeSocket socket) { return static_cast<int>(socket); }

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

}  // namespace

void sendWithoutDelay(nativeSocket socket) {
    int yes = 1;
    setsockopt(descriptor(socket), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

bool waitReadable(nativeSocket socket, std::chrono::milliseconds limit) {
    pollfd waiting{descriptor(socket), POLLIN, 0};
    int ready;
    do ready = poll(&waiting, 1, static_cast<int>(limit.count()));
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

std::ptrdiff_t receiveSome(nativeSocket socket, char* buffer, std::size_t size) {
    ssize_t got;
    do got = recv(descriptor(socket), buffer, size, 0);
    while (got < 0 && errno == EINTR);
    return got;
}

bool sendAll(nativeSocket socket, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = send(descriptor(socket), data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void closeConnection(nativeSocket socket) {
    shutdown(descriptor(socket), SHUT_RDWR);
    close(descriptor(socket));
}

socketAddress peerAddress(nativeSocket socket) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(descriptor(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
    return addressText(address);
}

socketAddress localAddress(nativeSocket socket) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(descriptor(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
    return addressText(address);
}

}  // namespace zarn
