#pragma once
// Blocking I/O on an accepted TCP connection, given by the platform's own handle (a descriptor on
// POSIX, a SOCKET on Windows).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn {

using nativeSocket = std::uintptr_t;

struct socketAddress {
    std::string ip;
    int port = 0;
};

// Small answers leave at once instead of waiting for the peer's delayed acknowledgement.
void sendWithoutDelay(nativeSocket socket);
// Waits until data or the peer's end arrives; false when the limit passes first or on an error.
bool waitReadable(nativeSocket socket, std::chrono::milliseconds limit);
// One receive: the number of bytes, 0 at the peer's end, -1 on an error or the socket's time limit.
std::ptrdiff_t receiveSome(nativeSocket socket, char* buffer, std::size_t size);
// Sends every byte; false when the connection fails or the socket's time limit passes.
bool sendAll(nativeSocket socket, const char* data, std::size_t size);
// Ends the connection both ways and releases the handle.
void closeConnection(nativeSocket socket);
socketAddress peerAddress(nativeSocket socket);
socketAddress localAddress(nativeSocket socket);

}  // namespace zarn
