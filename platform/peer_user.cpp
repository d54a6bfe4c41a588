/*
 * Judges by two timestamps alone, with no system call, whether a process can predate a connection.
 */
#include "platform/peer_user.h"

namespace zarn {

bool ownerCanBeMaker(std::optional<std::uint64_t> connectionCreated, std::uint64_t processStarted) {
    if (!connectionCreated) return true;
    // Equal times pass, since a process may connect within the tick it started in.
    return *connectionCreated != 0 && processStarted != 0 && processStarted <= *connectionCreated;
}

}  // namespace zarn
