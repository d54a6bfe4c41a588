// The probing of servers for the server fuzz target under libc++ 16: every server reads as not
// answering, as the loopback servers there would, without the fuzzer waiting out probe limits.
#include "account/ping.h"

namespace zarn {

std::vector<std::int64_t> measurePings(const std::vector<server>& servers) {
    return std::vector<std::int64_t>(servers.size(), -1);
}

std::int64_t measurePing(const server&) { return -1; }

void pingServers(stateStore& store, const std::function<std::vector<std::int64_t>(const std::vector<server>&)>& probe) {
    store.with([&](state& s) {
        std::vector<std::int64_t> pings = probe(s.Servers);
        for (std::size_t i = 0; i < s.Servers.size(); ++i) s.Servers[i].Ping = pings[i];
    });
}

}  // namespace zarn
