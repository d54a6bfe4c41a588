#include <algorithm>
#include <climits>

#include "platform/connection_socket.h"
#include "platform/socket_system.h"

namespace zarn {

namespace {

int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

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

void closeConnection(nativeSocket socket) {
    shutdown(systemHandle(socket), SD_BOTH);
    closesocket(systemHandle(socket));
}

}  // namespace zarn
