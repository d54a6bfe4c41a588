#pragma once
// What tcpConnects asks of each platform: its sockets made ready, and one connection attempt to a
// resolved address within the deadline.
#include <chrono>

#include "platform/socket_system.h"

namespace zarn {

struct socketEndpoint {
    sockaddr_storage Address{};
    socketLength Size = 0;
    int Family = 0;
};

// Winsock's start-up, once; nothing elsewhere.
void prepareSockets();

// Connects and closes at once; false when the attempt fails or the deadline passes first.
bool connectsBefore(const socketEndpoint& target, std::chrono::steady_clock::time_point deadline);

}  // namespace zarn
