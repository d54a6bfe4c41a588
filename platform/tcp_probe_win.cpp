/*
 * Starts and awaits TCP connections with Winsock's non-blocking sockets and select.
 * prepareSockets() has to run before the other calls, since Winsock refuses them until it is
 * started. Attempts are watched through sets that grow with their number, and a socket is closed
 * as soon as its outcome is known. A loopback UDP socket connected to itself lets another thread
 * end a wait.
 */
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <unordered_set>

#include "platform/tcp_connect.h"

namespace zarn {

namespace {

void makeNonBlocking(SOCKET socket) {
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
}

// An fd_set of any size: Winsock's select reads fd_count entries, whatever FD_SETSIZE says. The
// count sits in the first slot's place, the sockets from the second on, as fd_set lays them out.
class socketSet {
public:
    // Slot 0 is reserved for the count: two attempts without an extra socket make three slots and
    // a count of 2. The count is written last, because growing the vector may move its memory.
    socketSet(std::span<const SOCKET> attempts, SOCKET extra) : slots_(1) {
        slots_.insert(slots_.end(), attempts.begin(), attempts.end());
        if (extra != INVALID_SOCKET) slots_.push_back(extra);
        get()->fd_count = static_cast<u_int>(slots_.size() - 1);
    }
    fd_set* get() { return reinterpret_cast<fd_set*>(slots_.data()); }
    // The sockets select left in the set.
    std::unordered_set<SOCKET> ready() {
        // select rewrites the set in place, moving the ready sockets to the front and lowering the
        // count, so slots past the count are stale.
        return std::unordered_set<SOCKET>(slots_.begin() + 1, slots_.begin() + 1 + get()->fd_count);
    }

private:
    // The vector can pose as an fd_set just as long as the socket array begins exactly one slot
    // in.
    static_assert(offsetof(fd_set, fd_array) == sizeof(SOCKET));
    std::vector<SOCKET> slots_;
};

}  // namespace

void prepareSockets() {
    // Later calls, from whichever thread, return without starting Winsock again, and a concurrent
    // one waits until the first is done.
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

void closeSocket(systemSocket socket) { closesocket(socket); }

connectAttempt startConnecting(const socketEndpoint& target) {
    const SOCKET socket = ::socket(target.Family, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return {};
    // Must come before connect, which would otherwise block until the attempt succeeds or fails.
    makeNonBlocking(socket);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&target.Address), target.Size) == 0) {
        closesocket(socket);
        return {kNoSocket, connectState::connected};
    }
    // The usual answer for a non-blocking connect that is still under way; other errors end the
    // attempt.
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
        closesocket(socket);
        return {};
    }
    return {socket, connectState::pending};
}

// A connection made shows in the writable set, a failed one in the exceptional set.
std::vector<connectState> awaitConnections(std::span<const systemSocket> attempts, systemSocket wake,
                                           std::chrono::milliseconds limit, bool& woken) {
    // Each attempt sits in two sets, since select reports success and failure separately; the wake
    // socket alone is watched for reading.
    socketSet readable({}, wake), writable(attempts, INVALID_SOCKET), failed(attempts, INVALID_SOCKET);
    const auto micro = std::max<std::int64_t>(std::chrono::microseconds(limit).count(), 0);
    // Split into whole seconds and the rest: 1500 ms is 1500000 microseconds, so 1 s and 500000. A
    // limit already passed becomes 0, a check without waiting.
    timeval wait{static_cast<long>(micro / 1000000), static_cast<long>(micro % 1000000)};
    std::vector<connectState> states(attempts.size(), connectState::pending);
    woken = false;
    // Winsock ignores the first argument. On a timeout or an error the sets are not looked at and
    // the attempts stay pending.
    if (::select(0, readable.get(), writable.get(), failed.get(), &wait) <= 0) return states;
    // Hash sets keep the loop below linear, however many attempts there are.
    const std::unordered_set<SOCKET> made = writable.ready(), broken = failed.ready();
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        // Failure is looked at first, so a socket found in both sets counts as failed.
        if (broken.contains(attempts[i])) states[i] = connectState::failed;
        else if (made.contains(attempts[i])) states[i] = connectState::connected;
        else continue;
        closesocket(attempts[i]);
    }
    // Nothing but the wake socket can be in this set, so its count is answer enough.
    woken = wake != INVALID_SOCKET && readable.get()->fd_count > 0;
    return states;
}

systemSocket openWakeSocket() {
    const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == INVALID_SOCKET) return kNoSocket;
    makeNonBlocking(socket);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof self;
    // bind with port 0 takes a free port, getsockname tells which, and connect makes the socket
    // its own peer. If one step fails there is no wake socket, and the caller falls back to short
    // waits.
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&self), size) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&self), &size) != 0 ||
        ::connect(socket, reinterpret_cast<const sockaddr*>(&self), size) != 0) {
        closesocket(socket);
        return kNoSocket;
    }
    return socket;
}

void sendWake(systemSocket wake) {
    const char byte = 1;
    (void)::send(wake, &byte, 1, 0);
}

void takeWake(systemSocket wake) {
    char bytes[64];
    // Ends when recv finds nothing more and fails with WSAEWOULDBLOCK; on a blocking socket this
    // loop would hang.
    while (::recv(wake, bytes, sizeof bytes, 0) > 0) {
    }
}

}  // namespace zarn
