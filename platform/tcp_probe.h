#pragma once
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zarn {

struct tcpTarget {
    std::string Host;  // a name or an IP literal (an IPv6 one without brackets)
    int Port = 0;      // outside 1 to 65535 never connects
};

// Opens a TCP connection to every target at once and closes each as soon as it is made; nothing
// is sent. For each target, in order: how long its connection took from the call, name
// resolution included, or nullopt when none opened within the limit. The attempts wait together
// on the calling thread; only a name is looked up on a thread of its own (one per distinct name,
// all at once, ending with its lookup), since the system's lookup blocks.
std::vector<std::optional<std::chrono::microseconds>> tcpConnectTimes(std::span<const tcpTarget> targets,
                                                                      std::chrono::milliseconds limit);

// One target of tcpConnectTimes: whether it connected within the limit.
bool tcpConnects(const std::string& host, int port, std::chrono::milliseconds limit);

}  // namespace zarn
