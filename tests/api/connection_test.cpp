// The connection commands through the real server, with the core's test double standing in for it.
#include <gtest/gtest.h>

#include <thread>

#include "support/in_process.h"
#include "support/fake_core.h"
#include "support/wait.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;

// The program in process with the core's test double; the core's document names the server.
struct program : testing::inProcess {
    // Each entry is a server's tag, with "+ru" added when the ru-direct switch was on at that
    // moment. Entries are in build order, so the list shows both how many times a document was
    // built and for what.
    std::vector<std::string> configs;  // the servers the core was started for

    // The callback captures `this` while the base is still being built and `configs` does not
    // exist yet, so it must not run before the constructor is done.
    explicit program(const std::string& mode)
        : testing::inProcess({.buildConfig = [this](const std::optional<routingAnswer>&, const server& s)
                                  -> result<std::string> {
                                  configs.push_back(s.Tag + (store.ruDirect() ? "+ru" : ""));
                                  return "{}";
                              }}) {
        // `box` belongs to the base, so the fake core can be put in place only after the base is
        // built, and it must be there before the first connect.
        testing::installFakeCore(box / "core", mode);
    }
    std::string get(const std::string& path) { return body(path); }
    // Adds to the servers already in the store, but replaces the selected tag on every call, with
    // an empty one by default.
    void servers(std::vector<std::string> tags, std::string selected = "") {
        store.with([&](state& s) {
            for (auto& tag : tags) s.Servers.push_back(server{.Tag = tag, .Remark = "Сервер " + tag});
            s.SelectedTag = selected;
        });
    }
    // Opens the key anew on each call, so it sees what the last command wrote. The key must open,
    // as the result is dereferenced unchecked.
    std::optional<std::uint64_t> proxyEnable() {
        return (*reg->openUserKey(kInternetSettingsKey))->readNumber("ProxyEnable");
    }
};

TEST(ConnectionCommands, ConnectWithNoServers) {
    program p(testing::listeningCore());
    // With nothing to connect to, the answer carries no "error" field; the reason goes to the
    // notice alone.
    EXPECT_EQ(p.get("/api/connect"), "{\"ok\":false}\n");
    EXPECT_EQ(p.notice(), "Нет ни одного сервера");
    EXPECT_TRUE(p.log.recentLog().empty());
    EXPECT_TRUE(p.configs.empty());
}

TEST(ConnectionCommands, ConnectAndDisconnect) {
    program p(testing::listeningCore());
    p.servers({"srv-0", "srv-1"}, "srv-9");  // names no server: the first is used
    // A leftover notice, so that the empty one expected below shows that connecting cleared it.
    p.ui.setNotice("старое");
    // The request returns only when the connect is over and the busy text is gone, so polling for
    // that text needs a second thread, started first.
    std::thread watcher([&] { waitFor([&] { return p.busy() == "Подключаюсь…"; }, 5s); });
    EXPECT_EQ(p.get("/api/connect"), "{\"ok\":true}\n");
    watcher.join();
    EXPECT_EQ(p.configs, std::vector<std::string>{"srv-0+ru"});
    EXPECT_EQ(p.lastLine(), "подключено: Сервер srv-0");
    EXPECT_EQ(p.notice(), "");
    EXPECT_EQ(p.busy(), "");
    EXPECT_EQ(p.proxyEnable(), 1u);
    EXPECT_TRUE(p.core->coreRunning());

    EXPECT_EQ(p.get("/api/disconnect"), "{\"ok\":true}\n");
    EXPECT_FALSE(p.core->coreRunning());
    // A missing value would not equal 0u, so the switch must be present and off.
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
        // One more line comes beside the failure's and may arrive after the answer, hence the
        // wait, and the search by text instead of a look at the last line.
        EXPECT_TRUE(waitFor([&] { return p.log.recentLog().size() == 2; }, 2s));
        EXPECT_TRUE(p.logged("подключение не вышло: " + reason));
        EXPECT_EQ(p.busy(), "");
    }
    {
        SCOPED_TRACE("the system proxy cannot be set");
        program p(testing::listeningCore());
        p.servers({"srv-0"});
        // Broken only after start-up and just before the connect, so it is the connect that meets
        // the unreadable registry.
        p.box.write("registry.json", "{broken");
        EXPECT_EQ(p.get("/api/connect"), "{\"error\":\"registry.json повреждён\",\"ok\":false}\n");
        EXPECT_FALSE(p.core->coreRunning());
        EXPECT_EQ(p.lastLine(), "системный прокси не включился: registry.json повреждён");
        EXPECT_EQ(p.notice(), "Соединение есть, но системный прокси не включился: registry.json повреждён");
    }
}

TEST(ConnectionCommands, SelectAndSwitchRestartARunningCore) {
    program p(testing::listeningCore());
    p.servers({"srv-0", "Москва 1"});
    // The escapes and the plus decode to "Москва 1"; of two `tag` parameters the first counts.
    EXPECT_EQ(p.get("/api/select?tag=%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0+1&tag=x"), "{\"ok\":true}\n");
    EXPECT_EQ(p.store.with([](state& s) { return s.SelectedTag; }), "Москва 1");
    EXPECT_NE(p.box.read("state.json").find("\"selected\": \"Москва 1\""), std::string::npos);
    EXPECT_TRUE(p.configs.empty());  // not connected: only stored

    EXPECT_EQ(p.get("/api/connect"), "{\"ok\":true}\n");
    EXPECT_EQ(p.get("/api/select?tag=srv-0"), "{\"ok\":true}\n");
    EXPECT_TRUE(p.core->coreRunning());
    // Only "1" turns the switch on; "true" and a missing parameter turn it off. It starts on, so
    // off, on, off changes it at each step.
    for (auto [query, on] : {std::pair{"?on=true", false}, {"?on=1", true}, {"", false}}) {
        EXPECT_EQ(p.get(std::string("/api/rudirect") + query), "{\"ok\":true}\n");
        EXPECT_EQ(p.store.ruDirect(), on);
        EXPECT_NE(p.box.read("state.json").find(on ? "\"ru_direct\": true" : "\"ru_direct\": false"), std::string::npos);
    }
    // One build for the connect, one for the select of srv-0, then one for each of the three
    // switch changes.
    EXPECT_EQ(p.configs, (std::vector<std::string>{"Москва 1+ru", "srv-0+ru", "srv-0", "srv-0+ru", "srv-0"}));
}

}  // namespace
}  // namespace zarn
