// The connection commands through the real server, with the core's test double standing in for it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "api/routes.h"
#include "support/in_process.h"
#include "support/fake_core.h"
#include "platform/tcp_probe.h"
#include "support/wait.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;

// The program in process with the core's test double; the core's document names the server.
struct program : testing::inProcess {
    std::vector<std::string> configs;  // the servers the core was started for
    // Builds the document; a test makes it fail or wait.
    std::function<result<std::string>(const server&)> build = [](const server&) -> result<std::string> { return "{}"; };

    explicit program(const std::string& mode)
        : testing::inProcess({.buildConfig = [this](const routingAnswer*, const server& s, bool ruDirect)
                                  -> result<std::string> {
                                  configs.push_back(s.Tag + (ruDirect ? "+ru" : ""));
                                  return build(s);
                              }}) {
        testing::installFakeCore(box / "core", mode);
    }
    std::string get(const std::string& path) { return body(path); }
    void servers(std::vector<std::string> tags, std::string selected = "") {
        store.with([&](state& s) {
            for (auto& tag : tags) s.Servers.push_back(server{.Tag = tag, .Remark = "Сервер " + tag});
            s.SelectedTag = selected;
        });
    }
    std::optional<std::uint64_t> proxyEnable() {
        return (*reg.openUserKey(kInternetSettingsKey))->readNumber("ProxyEnable");
    }
};

TEST(ConnectionCommands, ConnectWithNoServers) {
    program p(testing::listeningCore());
    EXPECT_EQ(p.get("/api/connect"), "{\"ok\":false}\n");
    EXPECT_EQ(p.notice(), "Нет ни одного сервера");
    EXPECT_TRUE(p.log.recentLog().empty());
    EXPECT_TRUE(p.configs.empty());
}

TEST(ConnectionCommands, ConnectAndDisconnect) {
    program p(testing::listeningCore());
    p.servers({"srv-0", "srv-1"}, "srv-9");  // names no server: the first is used
    p.ui.setNotice("старое");
    std::thread watcher([&] { waitFor([&] { return p.busy() == "Подключаюсь…"; }, 5s); });
    EXPECT_EQ(p.get("/api/connect"), "{\"ok\":true}\n");
    watcher.join();
    EXPECT_EQ(p.configs, std::vector<std::string>{"srv-0+ru"});
    EXPECT_EQ(p.lastLine(), "подключено: Сервер srv-0");
    EXPECT_EQ(p.notice(), "");
    EXPECT_EQ(p.busy(), "");
    EXPECT_EQ(p.proxyEnable(), 1u);
    EXPECT_TRUE(p.core.coreRunning());

    EXPECT_EQ(p.get("/api/disconnect"), "{\"ok\":true}\n");
    EXPECT_FALSE(p.core.coreRunning());
    EXPECT_EQ(p.proxyEnable(), 0u);
    EXPECT_EQ(p.lastLine(), "отключено по кнопке");
    // Disconnect while not connected runs the same steps.
    EXPECT_EQ(p.get("/api/disconnect"), "{\"ok\":true}\n");
    EXPECT_EQ(p.lastLine(), "отключено по кнопке");
}

TEST(ConnectionCommands, ConnectFailures) {
    {
        SCOPED_TRACE("the core does not start");
        program p(testing::kExitAtOnce);
        p.servers({"srv-0"});
        const std::string reason = "ядро закрылось сразу после запуска, подробности в core.log";
        EXPECT_EQ(p.get("/api/connect"), "{\"error\":\"" + reason + "\",\"ok\":false}\n");
        EXPECT_TRUE(waitFor([&] { return p.log.recentLog().size() == 2; }, 2s));
        EXPECT_TRUE(p.logged("подключение не вышло: " + reason));
        EXPECT_EQ(p.busy(), "");
    }
    {
        SCOPED_TRACE("the system proxy cannot be set");
        program p(testing::listeningCore());
        p.servers({"srv-0"});
        p.box.write("registry.json", "{broken");
        EXPECT_EQ(p.get("/api/connect"), "{\"error\":\"registry.json повреждён\",\"ok\":false}\n");
        EXPECT_FALSE(p.core.coreRunning());
        EXPECT_EQ(p.lastLine(), "системный прокси не включился: registry.json повреждён");
        EXPECT_EQ(p.notice(), "Соединение есть, но системный прокси не включился: registry.json повреждён");
    }
}

TEST(ConnectionCommands, SelectAndSwitchRestartARunningCore) {
    program p(testing::listeningCore());
    p.servers({"srv-0", "Москва 1"});
    EXPECT_EQ(p.get("/api/select?tag=%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0+1&tag=x"), "{\"ok\":true}\n");
    EXPECT_EQ(p.store.with([](state& s) { return s.SelectedTag; }), "Москва 1");
    EXPECT_NE(p.box.read("state.json").find("\"selected\": \"Москва 1\""), std::string::npos);
    EXPECT_TRUE(p.configs.empty());  // not connected: only stored

    EXPECT_EQ(p.get("/api/connect"), "{\"ok\":true}\n");
    EXPECT_EQ(p.get("/api/select?tag=srv-0"), "{\"ok\":true}\n");
    EXPECT_TRUE(p.core.coreRunning());
    for (auto [query, on] : {std::pair{"?on=true", false}, {"?on=1", true}, {"", false}}) {
        EXPECT_EQ(p.get(std::string("/api/rudirect") + query), "{\"ok\":true}\n");
        EXPECT_EQ(p.store.ruDirect(), on);
        EXPECT_NE(p.box.read("state.json").find(on ? "\"ru_direct\": true" : "\"ru_direct\": false"), std::string::npos);
    }
    EXPECT_EQ(p.configs, (std::vector<std::string>{"Москва 1+ru", "srv-0+ru", "srv-0", "srv-0+ru", "srv-0"}));
}

// A restart that fails has taken the old core away: the system proxy must not stay pointed at it.
TEST(ConnectionCommands, AFailedRestartGivesTheProxyBackAndSaysWhy) {
    struct testCase {
        const char* name;
        const char* query;
        std::string reason;
    };
    const testCase cases[] = {
        {"the document cannot be built", "/api/select?tag=reality", "конфигурация не собралась: не поддерживается"},
        {"the core never answers", "/api/rudirect?on=0", "ядро не отозвалось за 2s"},
    };
    for (const auto& [name, query, reason] : cases) {
        SCOPED_TRACE(name);
        program p(testing::listeningCore());
        p.servers({"srv-0", "reality"});
        p.build = [](const server& s) -> result<std::string> {
            if (s.Tag == "reality") return fail("не поддерживается");
            return "{}";
        };
        ASSERT_EQ(p.get("/api/connect"), "{\"ok\":true}\n");
        ASSERT_EQ(p.proxyEnable(), 1u);
        testing::installFakeCore(p.box / "core", testing::kNeverListens);
        EXPECT_EQ(p.get(query), "{\"ok\":true}\n");
        EXPECT_FALSE(p.core.coreRunning());
        EXPECT_EQ(p.proxyEnable(), 0u);
        EXPECT_EQ(p.lastLine(), "переподключение не вышло: " + reason);
        EXPECT_EQ(p.notice(), "Не переподключилось: " + reason);
    }
}

// Quit while a connect is under way: shutdown gives the proxy back for good and stops the core
// for good, so the connect, finishing later, switches nothing on again.
TEST(ConnectionCommands, TheProxyIsOffAtExitWhateverWasUnderWay) {
    program p(testing::listeningCore());
    p.servers({"srv-0"});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> building = false;
    p.build = [&](const server&) -> result<std::string> {
        building = true;
        released.wait();
        return "{}";
    };
    auto connect = std::async(std::launch::async, [&] { return p.get("/api/connect"); });
    ASSERT_TRUE(waitFor([&] { return building.load(); }, 5s));
    // Shutdown's step, as start-up wires it: it waits for the connect, which it cuts short.
    auto stop = std::async(std::launch::async, [&] { p.core.stopForExit(); });
    std::this_thread::sleep_for(100ms);
    release.set_value();
    stop.get();
    EXPECT_EQ(connect.get(), "{\"error\":\"программа закрывается\",\"ok\":false}\n");
    EXPECT_NE(p.proxyEnable(), 1u);
    EXPECT_FALSE(p.core.coreRunning());
    // Nothing starts any more.
    EXPECT_EQ(p.get("/api/connect"), "{\"error\":\"программа закрывается\",\"ok\":false}\n");
    EXPECT_FALSE(p.core.coreRunning());
    EXPECT_NE(p.proxyEnable(), 1u);
}

// A select that reads the routing rules while a disconnect runs must not start a core after it.
TEST(ConnectionCommands, ASelectRacingADisconnectLeavesNoCore) {
    program p(testing::listeningCore());
    p.servers({"srv-0", "srv-1"});
    ASSERT_EQ(p.get("/api/connect"), "{\"ok\":true}\n");
    std::future<std::string> select;
    // Holding the interface lock stops the select where it takes the routing rules.
    p.ui.with([&](interfaceData&) {
        select = std::async(std::launch::async, [&] { return p.get("/api/select?tag=srv-1"); });
        EXPECT_TRUE(waitFor([&] { return p.box.read("state.json").find("\"selected\": \"srv-1\"") != std::string::npos; }, 5s));
        std::this_thread::sleep_for(100ms);  // from its save on to the lock
        // What a disconnect does meanwhile (its busy text needs the interface lock).
        EXPECT_TRUE(p.core.disconnect());
    });
    EXPECT_EQ(select.get(), "{\"ok\":true}\n");
    EXPECT_FALSE(p.core.coreRunning());
    EXPECT_EQ(p.configs, std::vector<std::string>{"srv-0+ru"});
}

// After a sleep a connection that is up starts afresh with the same server and rules; the system
// proxy stays pointed at the core's port. Not connected, nothing happens.
TEST(ConnectionCommands, AResumeRestartsAConnectionThatIsUp) {
    {
        SCOPED_TRACE("not connected");
        program p(testing::listeningCore());
        p.servers({"srv-0"});
        resumeConnection(p.context);
        EXPECT_TRUE(p.configs.empty());
        EXPECT_TRUE(p.log.recentLog().empty());
        EXPECT_FALSE(p.core.coreRunning());
    }
    {
        SCOPED_TRACE("connected");
        program p(testing::listeningCore());
        p.servers({"srv-0", "srv-1"}, "srv-1");
        ASSERT_EQ(p.get("/api/rudirect?on=0"), "{\"ok\":true}\n");
        ASSERT_EQ(p.get("/api/connect"), "{\"ok\":true}\n");
        resumeConnection(p.context);
        EXPECT_EQ(p.configs, (std::vector<std::string>{"srv-1", "srv-1"}));
        EXPECT_TRUE(p.core.coreRunning());
        EXPECT_EQ(p.proxyEnable(), 1u);
        EXPECT_EQ(p.lastLine(), "после сна ядро перезапущено: Сервер srv-1");
        EXPECT_EQ(p.notice(), "");
    }
    {
        SCOPED_TRACE("the new core never answers");
        program p(testing::listeningCore());
        p.servers({"srv-0"});
        ASSERT_EQ(p.get("/api/connect"), "{\"ok\":true}\n");
        testing::installFakeCore(p.box / "core", testing::kNeverListens);
        resumeConnection(p.context);
        EXPECT_FALSE(p.core.coreRunning());
        EXPECT_EQ(p.proxyEnable(), 0u);
        EXPECT_EQ(p.lastLine(), "переподключение не вышло: ядро не отозвалось за 2s");
    }
}

// A resume that comes while a connect starts its core waits for it, then starts afresh.
TEST(ConnectionCommands, AResumeDuringAConnectWaitsForIt) {
    program p(testing::listeningCore());
    p.servers({"srv-0"});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> builds = 0;
    p.build = [&](const server&) -> result<std::string> {
        if (++builds == 1) released.wait();
        return "{}";
    };
    auto connect = std::async(std::launch::async, [&] { return p.get("/api/connect"); });
    ASSERT_TRUE(waitFor([&] { return builds == 1; }, 5s));
    auto resume = std::async(std::launch::async, [&] { resumeConnection(p.context); });
    EXPECT_EQ(resume.wait_for(200ms), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(connect.get(), "{\"ok\":true}\n");
    resume.get();
    EXPECT_EQ(builds, 2);
    EXPECT_TRUE(p.core.coreRunning());
    EXPECT_EQ(p.proxyEnable(), 1u);
}

// Every way the connection changes, at once and many times over: connect, disconnect, a select
// and a switch that restart the core, the watchdog's drop, a resume after sleep, a core that ends
// by itself, and last shutdown. Whatever the order, the end is whole: a live core and our proxy,
// or no core and the user's own proxy back.
TEST(ConnectionCommands, RacingChangesLeaveTheConnectionWhole) {
    program p(testing::listeningCore());
    p.servers({"srv-0", "srv-1"});
    const std::string usersOwn = "10.1.2.3:3128";
    {
        auto key = *p.reg.openUserKey(kInternetSettingsKey);
        ASSERT_TRUE(key->writeString("ProxyServer", usersOwn));
        ASSERT_TRUE(key->writeDword("ProxyEnable", 1));
    }
    auto whole = [&]() -> std::string {
        auto key = *p.reg.openUserKey(kInternetSettingsKey);
        bool enabled = key->readNumber("ProxyEnable") == 1u;
        std::string proxy = key->readString("ProxyServer").value_or("");
        if (p.core.coreRunning()) {
            if (!enabled || proxy != ownProxyAddress()) return "a core runs, the proxy is " + proxy;
            if (!tcpConnects("127.0.0.1", 10832, 1s)) return "the core registered does not answer";
        } else if (!enabled || proxy != usersOwn) {
            return std::string("no core, the proxy is ") + (enabled ? "on at " : "off at ") + proxy;
        }
        return "";
    };

    constexpr int kRounds = 40;
    int connectedAtEnd = 0;
    for (int round = 0; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool last = round == kRounds;
        // Every third round the cores end by themselves soon after they start.
        const bool selfEnding = round % 3 == 2;
        testing::installFakeCore(p.box / "core", selfEnding ? testing::listeningCore(0.2, 1) : testing::listeningCore());
        if (round % 2 == 0) p.get("/api/connect");  // half the rounds start connected

        std::vector<std::function<void()>> changes = {
            [&] { p.get("/api/connect"); },
            [&] { p.get("/api/disconnect"); },
            [&] { p.get(round % 2 ? "/api/select?tag=srv-1" : "/api/select?tag=srv-0"); },
            [&] { p.get(round % 4 < 2 ? "/api/rudirect?on=1" : "/api/rudirect?on=0"); },
            [&] { p.core.dropCore(p.core.runningCore()); },  // the watchdog's, after its third failed probe
            [&] { resumeConnection(p.context); },  // the computer woke from sleep
            [&] { p.get("/api/connect"); },
        };
        if (last) changes.push_back([&] { p.core.stopForExit(); });
        std::promise<void> go;
        std::shared_future<void> ready = go.get_future().share();
        std::vector<std::future<void>> running;
        for (std::size_t i = 0; i < changes.size(); ++i)
            running.push_back(std::async(std::launch::async, [&, i] {
                ready.wait();
                std::this_thread::sleep_for(std::chrono::milliseconds((round * 7 + i * 13) % 30));
                changes[i]();
            }));
        go.set_value();
        for (auto& each : running) each.get();
        // A core that ends by itself has done so, and its watcher has given the proxy back.
        if (selfEnding) {
            EXPECT_TRUE(waitFor([&] { return !p.core.coreRunning(); }, 5s));
        }
        EXPECT_TRUE(waitFor([&] { return whole().empty(); }, 2s)) << whole();
        connectedAtEnd += p.core.coreRunning();
    }
    // Both ends were reached; after shutdown nothing runs, and nothing starts.
    EXPECT_GT(connectedAtEnd, 0);
    EXPECT_LT(connectedAtEnd, kRounds);
    EXPECT_FALSE(p.core.coreRunning());
    EXPECT_EQ(p.get("/api/connect"), "{\"error\":\"программа закрывается\",\"ok\":false}\n");
    EXPECT_EQ(whole(), "");
}

}  // namespace
}  // namespace zarn
