/*
 * Starts and awaits TCP connections with non-blocking sockets and poll. startConnecting() hands
 * back an open socket just for an attempt still under way, and awaitConnections() closes it once
 * the outcome is known. A loopback UDP socket connected to itself lets another thread cut a wait
 * short.
 */
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/tcp_connect.h"

namespace zarn {

void prepareSockets() {}

void closeSocket(systemSocket socket) { ::close(socket); }

connectAttempt startConnecting(const socketEndpoint& target) {
    // Non-blocking from the start, so connect returns at once; close-on-exec keeps the descriptor
    // out of programs started meanwhile.
    const int fd = ::socket(target.Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.Address), target.Size) == 0) {
        ::close(fd);
        return {kNoSocket, connectState::connected};
    }
    // EINPROGRESS means the handshake goes on in the background; any other error is final for this
    // address.
    if (errno != EINPROGRESS) {
        ::close(fd);
        return {};
    }
    return {fd, connectState::pending};
}

std::vector<connectState> awaitConnections(std::span<const systemSocket> attempts, systemSocket wake,
                                           std::chrono::milliseconds limit, bool& woken) {
    std::vector<pollfd> waiting;
    waiting.reserve(attempts.size() + 1);
    // The order matters: entry i belongs to attempt i, and the wake socket comes last, where
    // back() finds it.
    for (systemSocket each : attempts) waiting.push_back({each, POLLOUT, 0});
    if (wake != kNoSocket) waiting.push_back({wake, POLLIN, 0});
    std::vector<connectState> states(attempts.size(), connectState::pending);
    woken = false;
    // A negative timeout would make poll wait forever, hence the floor of 0. A timeout and an
    // error, such as an interrupting signal, both leave the attempts pending, for the caller to
    // wait again.
    if (::poll(waiting.data(), waiting.size(), static_cast<int>(std::max<std::int64_t>(limit.count(), 0))) <= 0)
        return states;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        if (waiting[i].revents == 0) continue;
        int error = 0;
        socklen_t size = sizeof error;
        // An event alone does not mean success, since a refused connection also ends the wait.
        // SO_ERROR holds the outcome: 0 when connected, ECONNREFUSED when refused.
        const bool made = ::getsockopt(attempts[i], SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 &&
                          (waiting[i].revents & POLLOUT) != 0;
        states[i] = made ? connectState::connected : connectState::failed;
        ::close(attempts[i]);
    }
    woken = wake != kNoSocket && (waiting.back().revents & POLLIN) != 0;
    return states;
}

systemSocket openWakeSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof self;
    // Port 0 in self lets the system pick a free one, getsockname reads it back, and connect aims
    // the socket at its own address. Once connected, it accepts datagrams from that address alone.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&self), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&self), size) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

void sendWake(systemSocket wake) {
    // What the byte holds does not matter, as takeWake() discards it.
    const char byte = 1;
    (void)::send(wake, &byte, 1, MSG_NOSIGNAL);
}

void takeWake(systemSocket wake) {
    char bytes[64];
    // Empties the queue, so several wakes count as one; being non-blocking, recv fails instead of
    // waiting when nothing is left.
    while (::recv(wake, bytes, sizeof bytes, 0) > 0) {
    }
}

}  // namespace zarn
