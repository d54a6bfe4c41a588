#include <algorithm>
#include <climits>
#include <utility>

#include "platform/connection_socket.h"
#include "platform/socket_system.h"

namespace zarn {

namespace {

int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

accepted acceptConnection(nativeSocket listener) {
    SOCKET socket = accept(systemHandle(listener), nullptr, nullptr);
    if (socket != INVALID_SOCKET) return {accepted::outcome::connection, static_cast<nativeSocket>(socket)};
    // Windows sockets report through WSAGetLastError, never errno. Closing the listener while
    // accept waits ends it with WSAEINTR or WSAENOTSOCK.
    int error = WSAGetLastError();
    bool gone = error == WSAENOTSOCK || error == WSAEINTR || error == WSAEINVAL || error == WSANOTINITIALISED;
    return {gone ? accepted::outcome::closed : accepted::outcome::transient};
}

void closeListener(nativeSocket listener) { closesocket(systemHandle(listener)); }

void setTimeLimits(nativeSocket socket, std::chrono::milliseconds receive, std::chrono::milliseconds send) {
    for (auto [option, limit] : {std::pair{SO_RCVTIMEO, receive}, {SO_SNDTIMEO, send}}) {
        DWORD value = static_cast<DWORD>(limit.count());
        setsockopt(systemHandle(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value);
    }
}

void sendWithoutDelay(nativeSocket socket) {
    BOOL yes = TRUE;
    setsockopt(systemHandle(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

bool waitReadable(nativeSocket socket, std::chrono::milliseconds limit) {
    WSAPOLLFD waiting{systemHandle(socket), POLLRDNORM, 0};
    return WSAPoll(&waiting, 1, static_cast<INT>(limit.count())) > 0;
}

std::ptrdiff_t receiveSome(nativeSocket socket, char* buffer, std::size_t size) {
    int got = recv(systemHandle(socket), buffer, chunk(size), 0);
    return got == SOCKET_ERROR ? -1 : got;
}

bool sendAll(nativeSocket socket, const char* data, std::size_t size) {
    while (size > 0) {
        int sent = send(systemHandle(socket), data, chunk(size), 0);
        if (sent == SOCKET_ERROR || sent == 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void interruptConnection(nativeSocket socket) { shutdown(systemHandle(socket), SD_BOTH); }

void closeConnection(nativeSocket socket) {
    shutdown(systemHandle(socket), SD_BOTH);
    closesocket(systemHandle(socket));
}

}  // namespace zarn
