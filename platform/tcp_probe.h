#pragma once
#include <chrono>
#include <string>

namespace zarn {

// Opens a TCP connection to host:port within the limit and closes it at once; nothing is sent.
// The host is a name or an IP literal (an IPv6 one without brackets); the limit covers resolving
// a name as well. A port outside 1 to 65535 never connects.
bool tcpConnects(const std::string& host, int port, std::chrono::milliseconds limit);

}  // namespace zarn
