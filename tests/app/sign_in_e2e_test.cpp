// The built program signs a new device in against a stand-in backend on its built-in loopback
// address: the code and a readable QR image are shown, the phone's link is noticed, and the
// subscription is taken over.
#include <gtest/gtest.h>

#include "account/fake_account.h"
#include "base/base64.h"
#include "base/json_text.h"
#include "support/child_process.h"
#include "support/loopback_build.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace zarn::testing {
namespace {

using namespace std::chrono_literals;

int builtInBackendPort() {
    std::string_view rest = kBackendURL.substr(std::string_view("http://127.0.0.1:").size());
    return std::stoi(std::string(rest.substr(0, rest.find('/'))));
}

recordJSON stateDocument() {
    httplib::Client client("127.0.0.1", kInterfacePort);
    auto answer = client.Get("/api/state");
    return answer ? parseJSON(answer->body).value_or(recordJSON()) : recordJSON();
}

TEST(SignInEndToEnd, ANewDeviceSignsIn) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    fakeAccount account(builtInBackendPort());
    account.set("/api/v1/start", R"({"status":"wait","subscription_url":""})");
    account.set("/api/v1/routing", R"({"version":1,"settings":{},"ru_direct":[],"common":[]})");
    account.set("/api/v1/link/request", R"({"status":"ok","code":"482913","ttl_seconds":300})");
    account.subscription = shareLink("10.0.0.1", 443, "Рига") + "\n" + shareLink("10.0.0.2", 443, "Таллин") + "\n";

    sandbox box;
    childProcess zarn({ZARN_BINARY}, {.env = {"AppData=" + box.path().string(), "ZARN_BROWSER="}, .output = box / "out"});
    ASSERT_TRUE(waitFor([] { return loopbackConnects(kInterfacePort); }, 20s));
    ASSERT_TRUE(waitFor([&] { return account.called("/api/v1/start") == 1; }, 10s));
    EXPECT_EQ(stateDocument()["authorized"], false);

    httplib::Client client("127.0.0.1", kInterfacePort);
    ASSERT_EQ(client.Get("/api/login")->body, "{\"ok\":true}\n");
    recordJSON login = stateDocument()["login"];
    EXPECT_EQ(login["code"], "482913");
    EXPECT_EQ(login["seconds"], 300);
    const std::string prefix = "data:image/png;base64,";
    std::string qr = login["qr"].get<std::string>();
    ASSERT_TRUE(qr.starts_with(prefix));
    box.write("qr.png", decodeBase64(qr.substr(prefix.size()), base64Alphabet::standard, true).value_or(""));
    finished read = runToEnd({"/bin/sh", "-c", "zbarimg --raw -q -Sbinary qr.png 2>/dev/null"}, {.workingDir = box.path()});
    EXPECT_EQ(read.output, "derozediz://join?c=482913");

    account.linkedAfterPolls = 1;  // the phone links the device
    ASSERT_TRUE(waitFor([] { return stateDocument()["authorized"] == true; }, 15s));
    ASSERT_TRUE(waitFor([] { return stateDocument()["login"].is_null(); }, 5s));
    recordJSON document = stateDocument();
    EXPECT_EQ(document["notice"], "Подписка получена");
    EXPECT_EQ(document["servers"].size(), 2u);
    EXPECT_EQ(document["selected"], "srv-0");
    EXPECT_EQ(document["days_left"], 30);
    EXPECT_EQ(account.called("/api/v1/routing"), 2);  // at start and after the link
    EXPECT_NE(box.read("zarn/state.json").find("\"subscription_name\": \"Семья\""), std::string::npos);
    // Secrets stay out of the log: the join code and the subscription's token.
    const std::string log = box.read("zarn/zarn.log");
    EXPECT_EQ(log.find("482913"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);

    client.Get("/api/quit");
    EXPECT_EQ(zarn.waitFor(10s), 0);
}

}  // namespace
}  // namespace zarn::testing
