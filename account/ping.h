#pragma once
// Latency of the servers: one TCP connection each, all at once.
#include <chrono>
#include <cstdint>
#include <functional>

#include "state/server.h"
#include "state/store.h"

namespace zarn {

// Covers the whole probe, name resolution included.
inline constexpr std::chrono::seconds kPingLimit{4};

// Milliseconds that a TCP connection to the server took, at least 1; -1 when none opened within
// the limit.
std::int64_t measurePing(const server& s);

// Probes a copy of the stored list, one thread per server, and writes each result to the stored
// servers that bear its tag once all are done: a list replaced meanwhile gets results only for
// the tags it still has. Holds no lock while probing; does not save.
void pingServers(stateStore& store, const std::function<std::int64_t(const server&)>& probe = measurePing);

}  // namespace zarn
