/*
 * Implements the loopback listener and the calls on its connections with POSIX sockets. A
 * listening socket yields connections through acceptConnection until closeListener ends it; an
 * accepted or connected socket is then waited on, read and written until closeConnection releases
 * it. Nothing is stored here between calls: state such as the time limits lives in the kernel,
 * with the descriptor as its key. The option setters ignore failures.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/connection_socket.h"
#include "platform/socket_system.h"

namespace zarn {

std::optional<nativeSocket> listenOnLoopback(int port) {
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return std::nullopt;
    // Only a port in TIME_WAIT is taken over; Linux lets no two listeners share it without SO_REUSEPORT.
    int yes = 1;
    // Has to be set before bind, which is where the port is checked.
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // SOMAXCONN asks for the most; the kernel caps it at net.core.somaxconn.
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socket, SOMAXCONN) != 0) {
        close(socket);
        return std::nullopt;
    }
    return static_cast<nativeSocket>(socket);
}

// Connects in non-blocking mode so that poll can enforce the limit, then puts the descriptor back
// into blocking mode for receiveSome.
std::optional<nativeSocket> connectLoopback(int port, std::chrono::milliseconds limit) {
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool made = connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!made && errno == EINPROGRESS) {
        pollfd writable{socket, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        // A refused connection also ends the poll, so readiness alone proves nothing; SO_ERROR
        // holds the real result, 0 for a connection that was made.
        made = poll(&writable, 1, static_cast<int>(limit.count())) > 0 &&
               getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    if (!made || fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(socket);
        return std::nullopt;
    }
    return static_cast<nativeSocket>(socket);
}

accepted acceptConnection(nativeSocket listener) {
    int socket = accept4(systemHandle(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (socket >= 0) return {accepted::outcome::connection, static_cast<nativeSocket>(socket)};
    // EINVAL is what a waiting accept reports on Linux once closeListener has shut the socket
    // down.
    if (errno == EBADF || errno == ENOTSOCK || errno == EINVAL) return {accepted::outcome::closed};
    // An interrupting signal (EINTR) counts as dropped, so the caller may accept again at once.
    bool shortage = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    return {shortage ? accepted::outcome::transient : accepted::outcome::dropped};
}

void closeListener(nativeSocket listener) {
    // shutdown wakes an accept that waits on the socket; close alone would not on Linux.
    shutdown(systemHandle(listener), SHUT_RDWR);
    close(systemHandle(listener));
}

void setTimeLimits(nativeSocket socket, std::chrono::milliseconds receive, std::chrono::milliseconds send) {
    for (auto [option, limit] : {std::pair{SO_RCVTIMEO, receive}, {SO_SNDTIMEO, send}}) {
        // 2500 ms becomes 2 s and 500000 microseconds, as the second field must stay below one
        // million; a limit of 0 means no limit to the kernel.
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

bool bytesWaiting(nativeSocket socket) {
    int pending = 0;
    return ioctl(systemHandle(socket), FIONREAD, &pending) == 0 && pending > 0;
}

std::ptrdiff_t receiveSome(nativeSocket socket, char* buffer, std::size_t size) {
    ssize_t got;
    // A signal restarts the receive; an expired receive limit gives EAGAIN, which leaves the loop
    // as -1.
    do got = recv(systemHandle(socket), buffer, size, 0);
    while (got < 0 && errno == EINTR);
    return got;
}

bool sendAll(nativeSocket socket, const char* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    while (size > 0) {
        // Each wait is what is left of the answer's time, so a peer that reads a little now and
        // then cannot stretch it.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Rounding up turns a remainder of 0.3 ms into a 1 ms wait, so only a deadline that was
        // reached ends here.
        if (left <= std::chrono::milliseconds(0)) return false;
        pollfd writable{systemHandle(socket), POLLOUT, 0};
        int ready = poll(&writable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (writable.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
        // MSG_DONTWAIT takes just what fits the send buffer, where a blocking send could outlast
        // the deadline; MSG_NOSIGNAL makes a broken connection an error instead of a SIGPIPE,
        // which by default ends the program.
        ssize_t sent = send(systemHandle(socket), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// The descriptor stays open, so its number cannot be reused while another thread still works with
// it.
void interruptConnection(nativeSocket socket) { shutdown(systemHandle(socket), SHUT_RDWR); }

void closeConnection(nativeSocket socket) {
    shutdown(systemHandle(socket), SHUT_RDWR);
    close(systemHandle(socket));
}

}  // namespace zarn
