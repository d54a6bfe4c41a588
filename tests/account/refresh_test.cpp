// Refresh of the subscription, its servers and the routing rules, against a backend and a
// subscription host on loopback.
#include "account/refresh.h"

#include <gtest/gtest.h>

#include "account/fake_account.h"
#include "support/in_process.h"
#include "support/wait.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::fakeAccount;
using testing::shareLink;

const std::string kRouting = R"({"version":3,"settings":{"domain_strategy":"IPIfNonMatch","direct_dns":["77.88.8.8"]},)"
                             R"("ru_direct":[{"outboundTag":"direct","domain":["geosite:category-gov-ru"]}],"common":[]})";

struct refreshFixture {
    fakeAccount account;
    testing::inProcess program;

    explicit refreshFixture(bool backendUp = true)
        : program({.backendURL = backendUp ? account.backendURL()
                                           : "http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/derozediz"}) {
        account.set("/api/v1/routing", kRouting);
    }
    state stored() { return program.store.with([](const state& s) { return s; }); }
    bool rulesHeld() { return currentRouting(program.ui).has_value(); }
    void storeSubscription(std::vector<server> servers, std::string selected) {
        program.store.with([&](state& s) {
            s.SubscriptionURL = account.subscriptionURL();
            s.Servers = std::move(servers);
            s.SelectedTag = std::move(selected);
        });
    }
};

TEST(Refresh, TakesOverTheSubscriptionTheBackendReports) {
    refreshFixture f;
    f.account.set("/api/v1/start", f.account.linkedAnswer(""));
    f.account.subscription = shareLink("10.0.0.1", 443, "Рига") + "\n" + shareLink("10.0.0.2", 443, "Таллин") + "\n";
    f.program.store.with([](state& s) { s.DaysLeft = 7; });

    EXPECT_EQ(f.program.body("/api/refresh"), "{\"ok\":true}\n");
    state s = f.stored();
    EXPECT_EQ(s.SubscriptionURL, f.account.subscriptionURL());
    EXPECT_EQ(s.SubscriptionName, "DerozEDIZ");
    EXPECT_EQ(s.Username, "ivan");
    EXPECT_EQ(s.DaysLeft, 30);
    ASSERT_EQ(s.Servers.size(), 2u);
    EXPECT_EQ(s.SelectedTag, "srv-0");
    EXPECT_EQ(f.program.notice(), "Подписка обновлена");
    EXPECT_EQ(f.program.busy(), "");
    EXPECT_TRUE(f.rulesHeld());
    EXPECT_EQ(decodeState(f.program.box.read("state.json")).Servers.size(), 2u);

    // A null days_left replaces the stored number.
    f.account.set("/api/v1/start", R"({"subscription_url":")" + f.account.subscriptionURL() + R"(","days_left":null})");
    f.program.body("/api/refresh");
    EXPECT_FALSE(f.stored().DaysLeft);
}

TEST(Refresh, PingsFollowTheAddressAndTheSelectionStays) {
    refreshFixture f;
    f.account.set("/api/v1/start", R"({"status":"ok","subscription_url":""})");  // never signs out
    f.storeSubscription({server{.Tag = "srv-0", .Address = "10.0.0.1", .Port = 1, .Ping = 50},
                         server{.Tag = "srv-1", .Address = "10.0.0.2", .Port = 1, .Ping = 70},
                         server{.Tag = "srv-2", .Address = "10.0.0.2", .Port = 2, .Ping = 90},
                         server{.Tag = "srv-3", .Address = "10.0.0.3", .Port = 1, .Ping = -1}},
                        "srv-3");
    f.account.subscription = shareLink("10.0.0.2", 8443, "b") + "\n" + shareLink("10.0.0.9", 443, "new") + "\n";

    f.program.body("/api/refresh");
    state s = f.stored();
    ASSERT_EQ(s.Servers.size(), 2u);
    EXPECT_EQ(s.Servers[0].Ping, 90);  // the later of two servers on that address
    EXPECT_EQ(s.Servers[1].Ping, 0);
    EXPECT_EQ(s.SelectedTag, "srv-3");
    EXPECT_EQ(s.SubscriptionURL, f.account.subscriptionURL());
    EXPECT_EQ(f.program.notice(), "Список серверов обновлён");
    EXPECT_EQ(selectedServer(f.program.store)->Tag, "srv-0");
}

// Tags are list positions: after a refresh that reorders the list, the selection must still name
// the server the user chose (the same protocol, address, port and ID), or stay as it was.
TEST(Refresh, TheSelectionFollowsItsServer) {
    struct testCase {
        const char* name;
        std::string selectedID;  // of the chosen server, srv-1 on 10.0.0.2:443
        std::string selected;
        std::string subscription;
        std::string after;
    };
    const std::string id = testing::kUserID;
    const testCase cases[] = {
        {"moved to the front", id, "srv-1", shareLink("10.0.0.2", 443, "b") + "\n" + shareLink("10.0.0.1", 443, "a"), "srv-0"},
        {"moved back", id, "srv-1",
         shareLink("10.0.0.7", 443, "x") + "\n" + shareLink("10.0.0.8", 443, "y") + "\n" + shareLink("10.0.0.2", 443, "b"),
         "srv-2"},
        {"gone: stays", id, "srv-1", shareLink("10.0.0.1", 443, "a"), "srv-1"},
        {"another port is another server", id, "srv-1",
         shareLink("10.0.0.2", 8443, "b") + "\n" + shareLink("10.0.0.9", 443, "c"), "srv-1"},
        {"another ID is another server", "other", "srv-1",
         shareLink("10.0.0.2", 443, "b") + "\n" + shareLink("10.0.0.9", 443, "c"), "srv-1"},
        {"a tag that names no server stays", id, "srv-7", shareLink("10.0.0.2", 443, "b"), "srv-7"},
    };
    for (const auto& [name, selectedID, selected, subscription, after] : cases) {
        SCOPED_TRACE(name);
        refreshFixture f;
        f.account.set("/api/v1/start", R"({"status":"ok","subscription_url":""})");
        f.storeSubscription({server{.Tag = "srv-0", .Protocol = "vless", .Address = "10.0.0.1", .Port = 443, .ID = id},
                             server{.Tag = "srv-1", .Protocol = "vless", .Address = "10.0.0.2", .Port = 443, .ID = selectedID}},
                            selected);
        f.account.subscription = subscription + "\n";
        f.program.body("/api/refresh");
        EXPECT_EQ(f.stored().SelectedTag, after);
        EXPECT_NE(f.program.box.read("state.json").find("\"selected\": \"" + after + "\""), std::string::npos);
    }
}

TEST(Refresh, WithTheBackendDown) {
    {
        SCOPED_TRACE("the subscription host answers");
        refreshFixture f(/*backendUp=*/false);
        f.storeSubscription({}, "");
        f.account.subscription = shareLink("10.0.0.1", 443, "a") + "\n";
        EXPECT_EQ(f.program.body("/api/refresh"), "{\"ok\":true}\n");
        EXPECT_EQ(f.program.notice(), "Список серверов обновлён");
        EXPECT_EQ(f.stored().Servers.size(), 1u);
        EXPECT_FALSE(f.rulesHeld());
    }
    {
        SCOPED_TRACE("the subscription host fails too");
        refreshFixture f(/*backendUp=*/false);
        const std::vector<server> old = {server{.Tag = "srv-0", .Address = "10.0.0.1", .Ping = 40}};
        f.storeSubscription(old, "srv-0");
        f.account.subscription = "нет ссылок\n";
        EXPECT_EQ(f.program.body("/api/refresh"), "{\"ok\":true}\n");
        EXPECT_EQ(f.account.called("/sub"), 3);
        EXPECT_TRUE(f.program.notice().starts_with("Не удалось загрузить список серверов: ")) << f.program.notice();
        EXPECT_TRUE(f.program.logged("подписка не скачалась: " + f.program.notice().substr(std::string("Не удалось загрузить список серверов: ").size())));
        EXPECT_EQ(f.stored().Servers, old);
        EXPECT_EQ(f.stored().SelectedTag, "srv-0");
        EXPECT_EQ(f.program.busy(), "");
    }
}

TEST(Refresh, StartupSync) {
    {
        SCOPED_TRACE("the backend reports a subscription linked while the program was closed");
        refreshFixture f;
        f.account.set("/api/v1/start", f.account.linkedAnswer());
        f.account.subscription = shareLink("10.0.0.1", 443, "a") + "\n";
        f.program.refresh.runStartupSync();
        EXPECT_EQ(f.stored().SubscriptionName, "Семья");
        EXPECT_EQ(f.stored().Servers.size(), 1u);
        EXPECT_TRUE(f.rulesHeld());
        EXPECT_EQ(f.program.notice(), "");
    }
    {
        SCOPED_TRACE("the backend is down: the stored subscription still loads, no rules are held");
        refreshFixture f(/*backendUp=*/false);
        f.storeSubscription({}, "");
        f.account.subscription = shareLink("10.0.0.1", 443, "a") + "\n";
        f.program.refresh.runStartupSync();
        EXPECT_TRUE(f.program.log.recentLog().front().find(" бэкенд не ответил при запуске: ") != std::string::npos);
        // Only the host of a URL may appear in a message: the subscription's token never does.
        for (const std::string& line : f.program.log.recentLog()) EXPECT_EQ(line.find("secret"), std::string::npos);
        EXPECT_EQ(f.stored().Servers.size(), 1u);
        EXPECT_FALSE(f.rulesHeld());
    }
    {
        SCOPED_TRACE("signed out and nothing linked");
        refreshFixture f;
        f.account.set("/api/v1/start", R"({"status":"wait"})");
        f.program.refresh.runStartupSync();
        EXPECT_TRUE(f.program.log.recentLog().empty());
        EXPECT_EQ(f.account.called("/sub"), 0);
        EXPECT_TRUE(f.rulesHeld());
    }
}

}  // namespace
}  // namespace zarn
