// Probing and sorting the server list through the real server, against real loopback listeners.
#include <gtest/gtest.h>

#include <thread>

#include "support/child_process.h"
#include "support/in_process.h"
#include "support/loopback_listener.h"
#include "support/wait.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::loopbackListener;
using testing::waitFor;

// The program in process with the given server list.
struct program : testing::inProcess {
    // Seeds the store directly, so a test can start from any list and selection without going
    // through the API.
    explicit program(std::vector<server> servers, std::string selected = "") {
        store.with([&](state& s) {
            s.Servers = std::move(servers);
            s.SelectedTag = std::move(selected);
        });
    }
    std::string get(const std::string& path) { return body(path); }
    std::vector<std::pair<std::string, std::int64_t>> stored() {
        return store.with([](const state& s) { return tagsAndPings(s); });
    }
    // The list as the state file holds it.
    std::vector<std::pair<std::string, std::int64_t>> saved() { return tagsAndPings(decodeState(box.read("state.json"))); }

    // Keeps the list's order and drops all but tag and ping, so one comparison of stored() with
    // saved() checks both order and measurements.
    static std::vector<std::pair<std::string, std::int64_t>> tagsAndPings(const state& s) {
        std::vector<std::pair<std::string, std::int64_t>> all;
        for (const server& each : s.Servers) all.emplace_back(each.Tag, each.Ping);
        return all;
    }
};

server at(std::string tag, int port, std::string remark = "") {
    return server{.Tag = std::move(tag), .Remark = std::move(remark), .Address = "127.0.0.1", .Port = port};
}

TEST(ServersEndpoints, PingProbesEveryServerAndSaves) {
    loopbackListener answering;
    // A listener that never takes connections: its queue holds one, and the probe after it waits
    // out the whole limit.
    loopbackListener stalled("127.0.0.1", loopbackListener::mode::full);
    // This connection takes the queue's single place. Without it the probe of srv-2 could connect
    // and the -1 expected below would fail.
    ASSERT_TRUE(testing::loopbackConnects(stalled.port()));
    // The temporary listener is gone at the end of this statement, which leaves a port number that
    // nobody listens on.
    const int closed = loopbackListener().port();
    program p({at("srv-0", answering.port()), at("srv-1", closed), at("srv-2", stalled.port())});

    bool busySeen = false;
    // The ping request blocks this thread until it is done, so the busy text has to be polled from
    // another one. The join must come before busySeen is read, as the watcher writes it without a
    // lock.
    std::thread watcher([&] { busySeen = waitFor([&] { return p.busy() == "Проверяю серверы…"; }, 3s); });
    EXPECT_EQ(p.get("/api/ping"), "{\"ok\":true}\n");
    watcher.join();
    EXPECT_TRUE(busySeen);
    EXPECT_EQ(p.busy(), "");

    auto pings = p.stored();
    ASSERT_EQ(pings.size(), 3u);
    // A loopback connect can take under a millisecond, yet an answering server must get at least
    // 1: the sort puts a ping of 0 among the unmeasured.
    EXPECT_GE(pings[0].second, 1);
    EXPECT_EQ(pings[1].second, -1);
    EXPECT_EQ(pings[2].second, -1);
    EXPECT_EQ(p.saved(), pings);
}

TEST(ServersEndpoints, PingWithNoServersAnswersAndSaves) {
    program p({});
    EXPECT_EQ(p.get("/api/ping"), "{\"ok\":true}\n");
    EXPECT_TRUE(std::filesystem::exists(p.box / "state.json"));
    EXPECT_EQ(p.busy(), "");
}

TEST(ServersEndpoints, SortByQuery) {
    program p({at("srv-0", 1, "Москва"), at("srv-1", 2, "Amsterdam"), at("srv-2", 3, "berlin"), at("srv-3", 4, "")},
              "srv-2");
    p.store.with([](state& s) {
        s.Servers[0].Ping = 40;
        s.Servers[1].Ping = -1;
        s.Servers[2].Ping = 12;
        s.Servers[3].Ping = 0;
    });
    using order = std::vector<std::string>;
    // The cases run on one store, so each starts from the order the previous one left. After the
    // name sort the list is srv-3, srv-1, srv-2, srv-0; the ping sort moves 12 and 40 to the front
    // and leaves srv-3 (0) before srv-1 (-1). From the initial order those two would come out the
    // other way round. Of two "by" values the first counts, and a missing or differently cased one
    // gives the ping order.
    for (auto [query, tags] : {std::pair{"?by=name", order{"srv-3", "srv-1", "srv-2", "srv-0"}},
                               {"?by=ping", order{"srv-2", "srv-0", "srv-3", "srv-1"}},  // unmeasured ones keep their order
                               {"?by=name&by=ping", order{"srv-3", "srv-1", "srv-2", "srv-0"}},
                               {"", order{"srv-2", "srv-0", "srv-3", "srv-1"}},
                               {"?by=NAME", order{"srv-2", "srv-0", "srv-3", "srv-1"}}}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(p.get(std::string("/api/sort") + query), "{\"ok\":true}\n");
        order stored, saved;
        for (auto& [tag, ping] : p.stored()) stored.push_back(tag);
        for (auto& [tag, ping] : p.saved()) saved.push_back(tag);
        EXPECT_EQ(stored, tags);
        EXPECT_EQ(saved, tags);
    }
    // The selection is held by tag, not by position, so it survives every reordering.
    EXPECT_EQ(p.store.with([](const state& s) { return s.SelectedTag; }), "srv-2");
}

}  // namespace
}  // namespace zarn
