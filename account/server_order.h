#pragma once
// The order of the server list that the user picks.
#include <cstdint>
#include <string_view>
#include <vector>

#include "state/server.h"

namespace zarn {

// Latency order key: a measured ping is its own key; unmeasured (0) and unanswered (-1) go last.
std::int64_t latencyKey(std::int64_t ping);

// Stable: "name" orders by remark byte by byte; any other value by latency key, smallest first.
void sortServers(std::vector<server>& servers, std::string_view by);

}  // namespace zarn
