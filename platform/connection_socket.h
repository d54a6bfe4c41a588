#pragma once
// Blocking I/O on a listening socket and its accepted TCP connections, given by the platform's own
// handle (a descriptor on POSIX, a SOCKET on Windows).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zarn {

using nativeSocket = std::uintptr_t;

struct socketAddress {
    std::string ip;
    int port = 0;
};

struct accepted {
    enum class outcome {
        connection,  // `socket` is the new connection
        transient,   // a shortage (no descriptors or buffers left): worth a pause before the next
        dropped,     // this one connection failed (reset before it was taken): the next may follow at once
        closed,      // the listening socket is gone: closed by closeListener, or never valid
    };
    outcome result = outcome::closed;
    nativeSocket socket = 0;
};
// A socket listening on 127.0.0.1:port (0: a free port) with the system's longest queue of
// connections waiting to be accepted, so that a burst of them is not turned away. No other
// socket may share the port. nullopt when it cannot be had (the port is taken).
std::optional<nativeSocket> listenOnLoopback(int port);
// A connection to 127.0.0.1:port made within the limit, for blocking I/O with the calls below;
// nullopt when none was made (nothing listens, or it did not take the connection in time).
std::optional<nativeSocket> connectLoopback(int port, std::chrono::milliseconds limit);
// Waits, without waking in between, until a connection arrives or the listener is closed.
accepted acceptConnection(nativeSocket listener);
// Closes a listening socket; an acceptConnection waiting on it returns.
void closeListener(nativeSocket listener);

// The limit of each receive and each send on the connection.
void setTimeLimits(nativeSocket socket, std::chrono::milliseconds receive, std::chrono::milliseconds send);
// Small answers leave at once instead of waiting for the peer's delayed acknowledgement.
void sendWithoutDelay(nativeSocket socket);
// Waits until data or the peer's end arrives; false when the limit passes first or on an error.
bool waitReadable(nativeSocket socket, std::chrono::milliseconds limit);
// Whether bytes have arrived that are still to be read (the peer's end is none), without waiting.
bool bytesWaiting(nativeSocket socket);
// One receive: the number of bytes, 0 at the peer's end, -1 on an error or the socket's time limit.
std::ptrdiff_t receiveSome(nativeSocket socket, char* buffer, std::size_t size);
// Sends every byte by the deadline, however slowly the peer reads; false when the connection
// fails or the deadline passes.
bool sendAll(nativeSocket socket, const char* data, std::size_t size, std::chrono::steady_clock::time_point deadline);
// Ends the connection both ways but keeps the handle, so that a thread waiting on it, in a
// receive, a send or a wait, returns and its owner releases it.
void interruptConnection(nativeSocket socket);
// Ends the connection both ways and releases the handle.
void closeConnection(nativeSocket socket);
socketAddress peerAddress(nativeSocket socket);
socketAddress localAddress(nativeSocket socket);

}  // namespace zarn
