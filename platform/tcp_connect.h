#pragma once
// What the TCP probes ask of each platform: its sockets made ready, connection attempts started
// without waiting, and one wait for many of them at once.
#include <chrono>
#include <span>
#include <vector>

#include "platform/socket_system.h"

namespace zarn {

struct socketEndpoint {
    sockaddr_storage Address{};
    socketLength Size = 0;
    int Family = 0;
};

#ifdef _WIN32
inline constexpr systemSocket kNoSocket = INVALID_SOCKET;
#else
inline constexpr systemSocket kNoSocket = -1;
#endif

// Winsock's start-up, once; nothing elsewhere.
void prepareSockets();

enum class connectState { pending, connected, failed };

struct connectAttempt {
    systemSocket Socket = kNoSocket;  // open while pending; closed already when connected or failed
    connectState State = connectState::failed;
};

// Opens a non-blocking TCP socket and starts connecting it to the target.
connectAttempt startConnecting(const socketEndpoint& target);

void closeSocket(systemSocket socket);

// Waits until one of the pending attempts has finished or the wake socket can be read, at most
// the limit. Each attempt's new state, in order; an attempt that has finished is closed. `woken`
// tells whether the wake socket can be read. The attempts and the wake socket (kNoSocket for
// none) must not both be empty.
std::vector<connectState> awaitConnections(std::span<const systemSocket> attempts, systemSocket wake,
                                           std::chrono::milliseconds limit, bool& woken);

// A UDP socket on loopback that sends to itself: a thread that has news sends it a byte to end
// another's awaitConnections. kNoSocket when none can be made.
systemSocket openWakeSocket();
void sendWake(systemSocket wake);
// Reads one wake byte; call only when awaitConnections said the socket can be read.
void takeWake(systemSocket wake);

}  // namespace zarn
