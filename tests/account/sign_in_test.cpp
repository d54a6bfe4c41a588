// Sign-in by join code from the endpoint to a linked subscription, against a backend on loopback.
#include "account/sign_in.h"

#include <gtest/gtest.h>

#include "account/fake_account.h"
#include "support/in_process.h"
#include "support/wait.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;

struct signInFixture {
    testing::fakeAccount account;
    testing::inProcess program;

    explicit signInFixture(std::chrono::milliseconds pause = 10ms)
        : program({.backendURL = account.backendURL(), .signInPause = pause}) {}

    std::optional<loginUI> block() { return program.ui.with([](interfaceData& d) { return d.login; }); }
    void issue(const std::string& code, int ttl) {
        account.set("/api/v1/link/request", R"({"status":"ok","code":")" + code + R"(","ttl_seconds":)" +
                                                std::to_string(ttl) + "}");
    }
};

TEST(SignIn, FromCodeToSubscription) {
    signInFixture f;
    f.issue("123456", 300);
    f.account.set("/api/v1/routing", R"({"version":1,"settings":{},"ru_direct":[],"common":[]})");
    f.account.subscription = testing::shareLink("10.0.0.1", 443, "Рига") + "\n";
    f.account.linkedAfterPolls = 2;

    EXPECT_EQ(f.program.body("/api/login"), "{\"ok\":true}\n");
    auto shown = f.block();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->Code, "123456");
    EXPECT_EQ(shown->QR, "data:image/png;base64,123456");
    EXPECT_TRUE(shown->Seconds == 300 || shown->Seconds == 299);

    ASSERT_TRUE(waitFor([&] { return !f.block(); }, 10s));
    EXPECT_EQ(f.account.polls["123456"], 3);
    EXPECT_EQ(f.program.notice(), "Подписка получена");
    EXPECT_NE(f.program.body("/api/state").find(R"("authorized":true,)"), std::string::npos);
    EXPECT_EQ(f.program.store.with([](state& s) { return s.Servers.size(); }), 1u);
    EXPECT_TRUE(currentRouting(f.program.ui));
    EXPECT_NE(f.program.box.read("state.json").find("\"subscription_name\": \"Семья\""), std::string::npos);
}

TEST(SignIn, ANewerCodeReplacesTheFirst) {
    signInFixture f(300ms);  // the second code comes well within the first waiter's pause
    f.issue("111111", 300);
    EXPECT_EQ(f.program.body("/api/login"), "{\"ok\":true}\n");
    f.issue("222222", 300);
    EXPECT_EQ(f.program.body("/api/login"), "{\"ok\":true}\n");
    EXPECT_EQ(f.block()->Code, "222222");
    f.account.linkedAfterPolls = 0;
    ASSERT_TRUE(waitFor([&] { return !f.block(); }, 10s));
    f.program.waiters.front().join();  // the first waiter has ended by now
    f.program.waiters.erase(f.program.waiters.begin());
    EXPECT_EQ(f.account.polls["111111"], 0);
}

TEST(SignIn, AnExpiredCodeStaysWithZeroSeconds) {
    signInFixture f;
    f.issue("333333", 1);
    EXPECT_EQ(f.program.body("/api/login"), "{\"ok\":true}\n");
    f.program.waiters.back().join();
    f.program.waiters.pop_back();
    auto expired = f.block();
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->Code, "333333");
    EXPECT_EQ(expired->Seconds, 0);
    EXPECT_GT(f.account.polls["333333"], 0);
}

TEST(SignIn, ARefusedCode) {
    signInFixture f;
    f.account.set("/api/v1/link/request", R"({"status":"denied","message":"слишком часто"})");
    EXPECT_EQ(f.program.body("/api/login"), "{\"error\":\"код не выдан: denied слишком часто\",\"ok\":false}\n");
    EXPECT_EQ(f.program.notice(), "Не получилось получить код: код не выдан: denied слишком часто");
    EXPECT_EQ(f.program.lastLine(), "код входа не выдан: код не выдан: denied слишком часто");
    EXPECT_FALSE(f.block());
}

}  // namespace
}  // namespace zarn
