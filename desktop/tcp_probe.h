#pragma once
#include <chrono>
#include <string>

namespace zarn {

// Opens a TCP connection to host:port within the limit and closes it at once; nothing is sent.
bool tcpConnects(const std::string& host, int port, std::chrono::milliseconds limit);

}  // namespace zarn
