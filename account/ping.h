#pragma once
// Latency of the servers: one TCP connection each, all at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "state/server.h"
#include "state/store.h"

namespace zarn {

// Covers the whole probe, name resolution included.
inline constexpr std::chrono::seconds kPingLimit{4};

// For each server, in order: milliseconds that a TCP connection to it took, at least 1; -1 when
// none opened within the limit. Every server is probed at once, within one limit for all.
std::vector<std::int64_t> measurePings(const std::vector<server>& servers);

// measurePings of one server.
std::int64_t measurePing(const server& s);

// Probes a copy of the stored list and writes each result to the stored servers that bear its
// tag once all are done: a list replaced meanwhile gets results only for the tags it still has.
// Holds no lock while probing; does not save.
void pingServers(stateStore& store,
                 const std::function<std::vector<std::int64_t>(const std::vector<server>&)>& probe = measurePings);

}  // namespace zarn
