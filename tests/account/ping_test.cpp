// Latency probes against real loopback listeners and closed ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "account/ping.h"
#include "support/child_process.h"
#include "support/loopback_listener.h"
#include "support/sandbox.h"
#include "support/wait.h"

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

int threadCount() {
    int count = 0;
    for ([[maybe_unused]] auto& each : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Connection attempts from this namespace to the port that wait for the peer's answer (SYN_SENT).
// This process's connection attempts to a loopback port: other programs on the machine may be
// connecting to the same port number elsewhere. Each socket counts once: the table is read in
// pieces while sockets come and go, so a line can show up twice.
int attemptsUnderWay(int port) {
    std::set<std::string> ours;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code failed;
        std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
        if (!failed && target.starts_with("socket:[")) ours.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    std::set<std::string> attempts;
    char remote[64], status[8], inode[32];
    while (std::getline(table, line))
        if (std::sscanf(line.c_str(), "%*s %*s %63s %7s %*s %*s %*s %*s %*s %31s", remote, status, inode) == 3 &&
            std::string(status) == "02" && ours.contains(inode) &&
            std::stoi(std::string(remote).substr(std::string(remote).find(':') + 1), nullptr, 16) == port)
            attempts.insert(inode);
    return static_cast<int>(attempts.size());
}

// A long list, half of it silent: every probe is under way at once on the calling thread, each
// result reaches the server that bears its tag, and no thread is left behind.
TEST(PingServers, ManyServersHalfSilent) {
    constexpr int count = 200;
    loopbackListener answering;
    loopbackListener silent("127.0.0.1", loopbackListener::mode::full);
    ASSERT_TRUE(testing::loopbackConnects(silent.port()));  // takes the one place in its queue
    const int refused = closedPort("127.0.0.1");
    std::vector<server> servers;
    for (int i = 0; i < count; ++i) {
        server s{.Tag = "srv-" + std::to_string(i), .Address = "127.0.0.1", .Port = silent.port()};
        if (i % 2 == 0) s.Port = answering.port();
        if (i % 10 == 0) s.Address = "localhost";  // looked up by name
        if (i % 10 == 4) s.Port = refused;
        servers.push_back(s);
    }
    std::ranges::reverse(servers);  // results go by tag, whatever the order
    probed p(servers);

    const int threadsBefore = threadCount();
    std::atomic<bool> done = false;
    std::atomic<int> mostThreads = 0, mostAttempts = 0;
    std::thread watcher([&] {
        while (!done) {
            mostThreads = std::max(mostThreads.load(), threadCount());
            mostAttempts = std::max(mostAttempts.load(), attemptsUnderWay(silent.port()));
            std::this_thread::sleep_for(10ms);
        }
    });
    pingServers(p.store);
    done = true;
    watcher.join();

    EXPECT_EQ(mostAttempts.load(), count / 2);
    // Beside this one and the watcher, at most the lookup of "localhost".
    EXPECT_LE(mostThreads.load(), threadsBefore + 2);
    EXPECT_TRUE(testing::waitFor([&] { return threadCount() == threadsBefore; }, 10s));
    std::map<std::string, std::int64_t> byTag;
    p.store.with([&](const state& s) {
        for (const server& each : s.Servers) byTag[each.Tag] = each.Ping;
    });
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        std::int64_t ping = byTag.at("srv-" + std::to_string(i));
        if (i % 2 == 0 && i % 10 != 4) EXPECT_GE(ping, 1);
        else EXPECT_EQ(ping, -1);
    }
}

TEST(PingServers, ListReplacedMeanwhileGetsResultsByTag) {
    probed p({server{.Tag = "srv-0", .Remark = "a"}, server{.Tag = "srv-1", .Remark = "b"},
              server{.Tag = "srv-2", .Remark = "c"}});
    std::vector<std::string> probedTags;
    pingServers(p.store, [&](const std::vector<server>& copy) {
        // A download replaces the list while the probes run.
        p.store.with([](state& st) {
            st.Servers = {server{.Tag = "srv-0", .Remark = "новый", .Ping = 0},
                          server{.Tag = "srv-7", .Remark = "d", .Ping = 9}};
        });
        std::vector<std::int64_t> results;
        for (const server& s : copy) {
            probedTags.push_back(s.Tag);
            results.push_back(s.Remark == "a" ? 11 : s.Remark == "b" ? 22 : 33);
        }
        return results;
    });
    EXPECT_EQ(probedTags.size(), 3u);
    EXPECT_EQ(p.store.with([](const state& s) { return s.Servers.front().Remark; }), "новый");
    EXPECT_EQ(pings(p.store), (std::vector<std::int64_t>{11, 9}));
}

TEST(PingServers, EmptyListProbesNothing) {
    probed p({});
    bool called = false;
    pingServers(p.store, [&](const std::vector<server>& copy) {
        called = true;
        return std::vector<std::int64_t>(copy.size(), 1);
    });
    EXPECT_FALSE(called);
    EXPECT_TRUE(pings(p.store).empty());
}

}  // namespace
}  // namespace zarn
