#pragma once
// Who is at the other end of a loopback TCP connection. The loopback is shared by every user of
// the computer, so the interface serves only processes of the user it runs as.
#include <cstdint>
#include <optional>
#include <string>

namespace zarn {

struct tcpEndpoint {
    std::string address;  // an IP literal, IPv6 without brackets
    int port = 0;
};

// Whether the process that owns the other end of the connection between `local` (ours) and
// `peer` runs as the same user as this program. False when that end cannot be found.
bool peerIsSameUser(const tcpEndpoint& local, const tcpEndpoint& peer);

// The same for the accepting end of a connection we made, to tell the owner of the listener:
// true as well where the system cannot name that end's owner at all. Windows names the process
// that accepts (or will accept) a connection; Wine names none for that end (its table gives
// process 0 and no creation times), so there only the listener's answer can tell.
bool listenerMayBeSameUser(const tcpEndpoint& local, const tcpEndpoint& peer);

// Windows' TCP table names the process that made a connection by its id, and keeps that id after
// the process has ended while another process holds the socket; by then the id may belong to a
// new process. Whether the process now behind the id may have made the connection: it must have
// started no later than the connection was made. Times are Windows file times (100 ns since
// 1601); 0 is unknown, and an unknown time proves nothing, so it refuses. `connectionCreated` is
// nullopt where the system's table keeps no creation times for any connection (Wine's), and
// then the id and its user have to do.
bool ownerCanBeMaker(std::optional<std::uint64_t> connectionCreated, std::uint64_t processStarted);

}  // namespace zarn
