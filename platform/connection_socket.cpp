/*
 * Asks the system for the address at either end of a socket and turns the binary form into IP text
 * and a host-order port, through one conversion shared by both ends.
 */
#include "platform/connection_socket.h"

#include "platform/socket_system.h"

namespace zarn {

namespace {

// A family other than IPv4 or IPv6 yields an empty ip and port 0, the same value both callers
// return when their system call fails.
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

socketAddress peerAddress(nativeSocket socket) {
    sockaddr_storage address{};
    socketLength size = sizeof address;
    if (getpeername(systemHandle(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
    return addressText(address);
}

socketAddress localAddress(nativeSocket socket) {
    sockaddr_storage address{};
    socketLength size = sizeof address;
    if (getsockname(systemHandle(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
    return addressText(address);
}

}  // namespace zarn
