#include "account/ping.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/tcp_probe.h"

namespace zarn {

namespace {

std::int64_t wallClockMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::int64_t measurePing(const server& s) {
    const std::int64_t started = wallClockMillis();
    const int port = s.Port >= 1 && s.Port <= 65535 ? static_cast<int>(s.Port) : 0;
    if (!tcpConnects(s.Address, port, kPingLimit)) return -1;
    // A connection under a millisecond, or a clock set back meanwhile, still counts as answered.
    return std::max<std::int64_t>(1, wallClockMillis() - started);
}

void pingServers(stateStore& store, const std::function<std::int64_t(const server&)>& probe) {
    const std::vector<server> copy = store.with([](const state& s) { return s.Servers; });
    std::vector<std::int64_t> results(copy.size());
    {
        std::vector<std::jthread> probes;
        probes.reserve(copy.size());
        for (std::size_t i = 0; i < copy.size(); ++i) {
            try {
                probes.emplace_back([&, i] { results[i] = probe(copy[i]); });
            } catch (const std::system_error&) {
                results[i] = probe(copy[i]);  // no thread to spare: this one waits its turn
            }
        }
    }  // every probe has ended here
    std::unordered_map<std::string, std::int64_t> byTag;
    for (std::size_t i = 0; i < copy.size(); ++i) byTag[copy[i].Tag] = results[i];
    store.with([&](state& s) {
        for (server& stored : s.Servers)
            if (auto found = byTag.find(stored.Tag); found != byTag.end()) stored.Ping = found->second;
    });
}

}  // namespace zarn
