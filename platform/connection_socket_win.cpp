#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/connection_socket.h"
#include "platform/socket_system.h"
#include "platform/tcp_connect.h"

namespace zarn {

namespace {

int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

std::optional<nativeSocket> listenOnLoopback(int port) {
    prepareSockets();
    // Overlapped, as socket() makes it, so that CancelIoEx reaches a blocking call on it and on
    // the connections it accepts; not inherited by the core or any other child.
    SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return std::nullopt;
    // No other socket may bind the port while this one holds it, not even with SO_REUSEADDR.
    BOOL yes = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // SOMAXCONN lets the provider choose its maximum. A queue that is full refuses the attempt
    // outright on Windows, instead of letting it try again as Linux does.
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socket, SOMAXCONN) != 0) {
        closesocket(socket);
        return std::nullopt;
    }
    return static_cast<nativeSocket>(socket);
}

std::optional<nativeSocket> connectLoopback(int port, std::chrono::milliseconds limit) {
    prepareSockets();  // the second start's probe may be the program's first use of sockets
    SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    bool made = connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!made && WSAGetLastError() == WSAEWOULDBLOCK) {
        // select, not WSAPoll: WSAPoll does not report a refused connection on every Windows.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        timeval wait{static_cast<long>(limit.count() / 1000), static_cast<long>(limit.count() % 1000 * 1000)};
        made = select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(socket, &writable);
    }
    nonBlocking = 0;
    if (!made || ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        closesocket(socket);
        return std::nullopt;
    }
    return static_cast<nativeSocket>(socket);
}

accepted acceptConnection(nativeSocket listener) {
    SOCKET socket = accept(systemHandle(listener), nullptr, nullptr);
    if (socket != INVALID_SOCKET) return {accepted::outcome::connection, static_cast<nativeSocket>(socket)};
    // Windows sockets report through WSAGetLastError, never errno. Closing the listener while
    // accept waits ends it with WSAEINTR or WSAENOTSOCK. A peer that reset before it was taken
    // (WSAECONNRESET) is that one connection's failure: a program resetting in a loop must not
    // keep the loop pausing.
    int error = WSAGetLastError();
    if (error == WSAENOTSOCK || error == WSAEINTR || error == WSAEINVAL || error == WSANOTINITIALISED)
        return {accepted::outcome::closed};
    bool shortage = error == WSAEMFILE || error == WSAENOBUFS;
    return {shortage ? accepted::outcome::transient : accepted::outcome::dropped};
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

bool bytesWaiting(nativeSocket socket) {
    u_long pending = 0;
    return ioctlsocket(systemHandle(socket), FIONREAD, &pending) == 0 && pending > 0;
}

std::ptrdiff_t receiveSome(nativeSocket socket, char* buffer, std::size_t size) {
    int got = recv(systemHandle(socket), buffer, chunk(size), 0);
    return got == SOCKET_ERROR ? -1 : got;
}

bool sendAll(nativeSocket socket, const char* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    while (size > 0) {
        // Each send may wait only for what is left of the answer's time, so a peer that reads a
        // little now and then cannot stretch it. A send that times out leaves the socket unusable
        // (so Microsoft's documentation says): the connection then ends.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) return false;
        DWORD limit = static_cast<DWORD>(left.count());
        setsockopt(systemHandle(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
        int sent = send(systemHandle(socket), data, chunk(size), 0);
        if (sent == SOCKET_ERROR || sent == 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// shutdown alone does not end a recv or send that another thread is blocked in on Windows (it
// does on Linux, and so under Wine). A blocking call on an overlapped socket is an I/O request
// on its handle, which CancelIoEx cancels from any thread of the process (Microsoft's
// documentation of CancelIoEx); the call then fails with WSA_OPERATION_ABORTED or WSAEINTR.
void interruptConnection(nativeSocket socket) {
    shutdown(systemHandle(socket), SD_BOTH);
    CancelIoEx(reinterpret_cast<HANDLE>(systemHandle(socket)), nullptr);
}

void closeConnection(nativeSocket socket) {
    shutdown(systemHandle(socket), SD_BOTH);
    closesocket(systemHandle(socket));
}

}  // namespace zarn
