/*
 * Tries a TCP connect to an IPv4 address on a non-blocking Winsock socket and lets select bound
 * the wait. The first call starts Winsock for the later ones.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "desktop/tcp_probe.h"

namespace zarn {

bool tcpConnects(const std::string& host, int port, std::chrono::milliseconds limit) {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    // Only dotted IPv4 text passes; a name such as localhost gives false without a lookup.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
    SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) return false;
    u_long nonBlocking = 1;
    ioctlsocket(sock, FIONBIO, &nonBlocking);
    bool connected = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(sock, &writable);
        FD_SET(sock, &failed);
        // A limit of 1500 ms becomes 1 s and 500000 µs.
        timeval wait{static_cast<long>(limit.count() / 1000), static_cast<long>(limit.count() % 1000 * 1000)};
        // Winsock reports a refused connect in the failed set, and select gives 0 on a timeout.
        connected = ::select(0, nullptr, &writable, &failed, &wait) == 1 && FD_ISSET(sock, &writable);
    }
    closesocket(sock);
    return connected;
}

}  // namespace zarn
