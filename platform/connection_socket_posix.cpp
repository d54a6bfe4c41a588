#include <netinet/tcp.h>
#include <sys/time.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/connection_socket.h"
#include "platform/socket_system.h"

namespace zarn {

accepted acceptConnection(nativeSocket listener) {
    int socket = accept4(systemHandle(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (socket >= 0) return {accepted::outcome::connection, static_cast<nativeSocket>(socket)};
    bool gone = errno == EBADF || errno == ENOTSOCK || errno == EINVAL;
    return {gone ? accepted::outcome::closed : accepted::outcome::transient};
}

void closeListener(nativeSocket listener) {
    // shutdown wakes an accept that waits on the socket; close alone would not on Linux.
    shutdown(systemHandle(listener), SHUT_RDWR);
    close(systemHandle(listener));
}

void setTimeLimits(nativeSocket socket, std::chrono::milliseconds receive, std::chrono::milliseconds send) {
    for (auto [option, limit] : {std::pair{SO_RCVTIMEO, receive}, {SO_SNDTIMEO, send}}) {
        timeval value{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
        setsockopt(systemHandle(socket), SOL_SOCKET, option, &value, sizeof value);
    }
}

void sendWithoutDelay(nativeSocket socket) {
    int yes = 1;
    setsockopt(systemHandle(socket), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

bool waitReadable(nativeSocket socket, std::chrono::milliseconds limit) {
    pollfd waiting{systemHandle(socket), POLLIN, 0};
    int ready;
    do ready = poll(&waiting, 1, static_cast<int>(limit.count()));
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

std::ptrdiff_t receiveSome(nativeSocket socket, char* buffer, std::size_t size) {
    ssize_t got;
    do got = recv(systemHandle(socket), buffer, size, 0);
    while (got < 0 && errno == EINTR);
    return got;
}

bool sendAll(nativeSocket socket, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = send(systemHandle(socket), data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void interruptConnection(nativeSocket socket) { shutdown(systemHandle(socket), SHUT_RDWR); }

void closeConnection(nativeSocket socket) {
    shutdown(systemHandle(socket), SHUT_RDWR);
    close(systemHandle(socket));
}

}  // namespace zarn
