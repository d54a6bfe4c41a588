/*
 * Times TCP connections to servers and stores the figures. Within a measurement, results match
 * servers by index; pinging the stored list copies it out, probes the copy, then enters the store
 * again and matches by tag.
 */
#include "account/ping.h"

#include <algorithm>
#include <unordered_map>

#include "platform/tcp_probe.h"

namespace zarn {

std::vector<std::int64_t> measurePings(const std::vector<server>& servers) {
    std::vector<tcpTarget> targets;
    targets.reserve(servers.size());
    // A port out of range, such as 70000, goes in as 0 instead of being left out: dropping the
    // target would shift every later result onto the wrong server.
    for (const server& s : servers)
        targets.push_back({s.Address, s.Port >= 1 && s.Port <= 65535 ? static_cast<int>(s.Port) : 0});
    std::vector<std::int64_t> pings;
    pings.reserve(servers.size());
    for (const auto& took : tcpConnectTimes(targets, kPingLimit))
        // A connection under a millisecond still counts as answered.
        pings.push_back(took ? std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(*took).count())
                             : -1);
    return pings;
}

std::int64_t measurePing(const server& s) { return measurePings({s}).front(); }

void pingServers(stateStore& store, const std::function<std::vector<std::int64_t>(const std::vector<server>&)>& probe) {
    const std::vector<server> copy = store.with([](const state& s) { return s.Servers; });
    const std::vector<std::int64_t> results = copy.empty() ? std::vector<std::int64_t>{} : probe(copy);
    std::unordered_map<std::string, std::int64_t> byTag;
    // Stops at the shorter list, as a supplied probe may return fewer results; servers without one
    // keep their old ping.
    for (std::size_t i = 0; i < copy.size() && i < results.size(); ++i) byTag[copy[i].Tag] = results[i];
    store.with([&](state& s) {
        for (server& stored : s.Servers)
            if (auto found = byTag.find(stored.Tag); found != byTag.end()) stored.Ping = found->second;
    });
}

}  // namespace zarn
