// The probing of servers for the server fuzz target under libc++ 16, which has no std::jthread
// for account/ping.cpp: every server reads as not answering, as the loopback servers there would.
#include "account/ping.h"

namespace zarn {

std::int64_t measurePing(const server&) { return -1; }

void pingServers(stateStore& store, const std::function<std::int64_t(const server&)>& probe) {
    store.with([&](state& s) {
        for (server& each : s.Servers) each.Ping = probe(each);
    });
}

}  // namespace zarn
