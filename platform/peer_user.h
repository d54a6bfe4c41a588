#pragma once
// Who is at the other end of a loopback TCP connection. The loopback is shared by every user of
// the computer, so the interface serves only processes of the user it runs as.
#include <string>

namespace zarn {

struct tcpEndpoint {
    std::string address;  // an IP literal, IPv6 without brackets
    int port = 0;
};

// Whether the process that owns the other end of the connection between `local` (ours) and
// `peer` runs as the same user as this program. False when that end cannot be found.
bool peerIsSameUser(const tcpEndpoint& local, const tcpEndpoint& peer);

// Whether the sockets listening on the loopback port all belong to this user; false when none
// listens or an owner cannot be told.
bool listenerIsSameUser(int port);

}  // namespace zarn
