// Latency probes against real loopback listeners and closed ports.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "account/ping.h"
#include "support/loopback_listener.h"
#include "support/sandbox.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::loopbackListener;

// A port that was listened on a moment ago and is closed now.
int closedPort(const std::string& address) { return loopbackListener(address).port(); }

std::vector<std::int64_t> pings(stateStore& store) {
    return store.with([](const state& s) {
        std::vector<std::int64_t> all;
        for (const server& each : s.Servers) all.push_back(each.Ping);
        return all;
    });
}

struct probed {
    testing::sandbox box;
    stateStore store{[this] { return box / "state.json"; }};

    explicit probed(std::vector<server> servers) {
        store.with([&](state& s) { s.Servers = std::move(servers); });
    }
};

TEST(MeasurePing, ListenersAnswerClosedPortsDoNot) {
    loopbackListener listener;
    ASSERT_TRUE(listener.listening());
    for (auto [what, address, port, answers] : {
             std::tuple{"listener", "127.0.0.1", listener.port(), true},
             {"closed port", "127.0.0.1", closedPort("127.0.0.1"), false},
             {"host name", "localhost", listener.port(), true},
             {"port 0", "127.0.0.1", 0, false},
             // Would reach the listener if the port were cut to 16 bits.
             {"port above 65535", "127.0.0.1", 65536 + listener.port(), false},
         }) {
        SCOPED_TRACE(what);
        std::int64_t ping = measurePing(server{.Address = address, .Port = port});
        if (answers) EXPECT_GE(ping, 1);
        else EXPECT_EQ(ping, -1);
    }
}

TEST(MeasurePing, IPv6Literal) {
    loopbackListener listener("::1");
    if (!listener.listening()) GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_GE(measurePing(server{.Address = "::1", .Port = listener.port()}), 1);
    EXPECT_EQ(measurePing(server{.Address = "::1", .Port = closedPort("::1")}), -1);
}

TEST(PingServers, ResultsGoToTheirServers) {
    loopbackListener listener;
    probed p({server{.Tag = "srv-0", .Address = "127.0.0.1", .Port = listener.port()},
              server{.Tag = "srv-1", .Address = "127.0.0.1", .Port = closedPort("127.0.0.1"), .Ping = 35},
              server{.Tag = "srv-2", .Address = "localhost", .Port = listener.port(), .Ping = -1}});
    pingServers(p.store);
    std::vector<std::int64_t> measured = pings(p.store);
    ASSERT_EQ(measured.size(), 3u);
    EXPECT_GE(measured[0], 1);
    EXPECT_EQ(measured[1], -1);
    EXPECT_GE(measured[2], 1);
}

TEST(PingServers, AllProbesRunAtOnce) {
    constexpr int count = 64;
    std::vector<server> servers(count);
    probed p(servers);
    std::mutex mutex;
    std::condition_variable arrived;
    int running = 0;
    // Each probe waits for all the others: probes taken one after another never get there.
    pingServers(p.store, [&](const server&) -> std::int64_t {
        std::unique_lock lock(mutex);
        ++running;
        arrived.notify_all();
        return arrived.wait_for(lock, 20s, [&] { return running == count; }) ? 7 : -1;
    });
    EXPECT_EQ(pings(p.store), std::vector<std::int64_t>(count, 7));
}

TEST(PingServers, ListReplacedMeanwhileGetsResultsByTag) {
    probed p({server{.Tag = "srv-0", .Remark = "a"}, server{.Tag = "srv-1", .Remark = "b"},
              server{.Tag = "srv-2", .Remark = "c"}});
    std::vector<std::string> probedTags;
    std::mutex mutex;
    pingServers(p.store, [&](const server& s) -> std::int64_t {
        std::lock_guard lock(mutex);
        if (probedTags.empty())  // a download replaces the list while the probes run
            p.store.with([](state& st) {
                st.Servers = {server{.Tag = "srv-0", .Remark = "новый", .Ping = 0},
                              server{.Tag = "srv-7", .Remark = "d", .Ping = 9}};
            });
        probedTags.push_back(s.Tag);
        return s.Remark == "a" ? 11 : s.Remark == "b" ? 22 : 33;
    });
    EXPECT_EQ(probedTags.size(), 3u);
    EXPECT_EQ(p.store.with([](const state& s) { return s.Servers.front().Remark; }), "новый");
    EXPECT_EQ(pings(p.store), (std::vector<std::int64_t>{11, 9}));
}

TEST(PingServers, EmptyListProbesNothing) {
    probed p({});
    bool called = false;
    pingServers(p.store, [&](const server&) -> std::int64_t { return called = true, 1; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(pings(p.store).empty());
}

}  // namespace
}  // namespace zarn
