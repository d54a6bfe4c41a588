// The built program signs a new device in against the local provider on its built-in loopback
// address: the code and a readable QR image are shown, the phone's approval is noticed, and the
// subscription is taken over. The provider's switches show a failing backend and a slow
// subscription as the user meets them.
#include <gtest/gtest.h>

#include <httplib.h>

#include <future>

#include "app/local_provider.h"
#include "base/base64.h"
#include "base/json_text.h"
#include "support/child_process.h"
#include "support/loopback_build.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace zarn::testing {
namespace {

using namespace std::chrono_literals;

orderedJSON stateDocument() {
    httplib::Client client("127.0.0.1", kInterfacePort);
    auto answer = client.Get("/api/state");
    return answer ? parseJSON(answer->body).value_or(orderedJSON()) : orderedJSON();
}

std::string get(const std::string& path) {
    httplib::Client client("127.0.0.1", kInterfacePort);
    client.set_read_timeout(60s);
    auto answer = client.Get(path);
    return answer ? answer->body : "(no answer)";
}

struct program {
    const sandbox& box;
    childProcess process{{ZARN_BINARY}, {.env = {"AppData=" + box.path().string(), "ZARN_BROWSER="}, .output = box / "out"}};

    std::string deviceID() const {
        return parseJSON(box.read("zarn/state.json")).value_or(orderedJSON::object()).value("device_id", "");
    }
    std::string log() const { return box.read("zarn/zarn.log"); }
};

TEST(SignInEndToEnd, ANewDeviceSignsIn) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    sandbox box;
    localProvider provider(box);
    ASSERT_TRUE(provider.ready()) << provider.output();
    program zarn{box};
    ASSERT_TRUE(waitFor([] { return loopbackConnects(kInterfacePort); }, 20s));
    ASSERT_TRUE(waitFor([&] { return provider.called("/api/v1/start") == 1; }, 10s));
    EXPECT_EQ(stateDocument()["authorized"], false);

    ASSERT_EQ(get("/api/login"), "{\"ok\":true}\n");
    orderedJSON login = stateDocument()["login"];
    const std::string code = login["code"].get<std::string>();
    EXPECT_EQ(login["seconds"], 300);
    // The code on screen is the one the provider holds for this device, waiting for the phone.
    orderedJSON pending = provider.status()["pending"];
    ASSERT_EQ(pending.size(), 1u) << pending.dump();
    EXPECT_EQ(pending[0]["code"], code);
    EXPECT_EQ(pending[0]["device"], zarn.deviceID());
    EXPECT_EQ(pending[0]["model"], "PC Windows");
    const std::string prefix = "data:image/png;base64,";
    std::string qr = login["qr"].get<std::string>();
    ASSERT_TRUE(qr.starts_with(prefix));
    box.write("qr.png", decodeBase64(qr.substr(prefix.size()), base64Alphabet::standard, true).value_or(""));
    finished read = runToEnd({"/bin/sh", "-c", "zbarimg --raw -q -Sbinary qr.png 2>/dev/null"}, {.workingDir = box.path()});
    EXPECT_EQ(read.output, "derozediz://join?c=" + code);

    ASSERT_TRUE(provider.approve(code));  // the phone
    ASSERT_TRUE(waitFor([] { return stateDocument()["authorized"] == true; }, 15s));
    ASSERT_TRUE(waitFor([] { return stateDocument()["login"].is_null(); }, 5s));
    orderedJSON document = stateDocument();
    EXPECT_EQ(document["notice"], "Подписка получена");
    EXPECT_EQ(document["servers"].size(), 7u);
    EXPECT_EQ(document["selected"], "srv-0");
    EXPECT_EQ(document["days_left"], 30);
    EXPECT_EQ(provider.called("/api/v1/routing"), 2);  // at start and after the link
    EXPECT_NE(box.read("zarn/state.json").find("\"subscription_name\": \"Демо\""), std::string::npos);
    orderedJSON devices = provider.status()["devices"];
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["device"], zarn.deviceID());
    // Secrets stay out of the log: the join code and the subscription's token.
    const std::string log = zarn.log();
    EXPECT_EQ(log.find(code), std::string::npos);
    EXPECT_EQ(log.find(devices[0]["token"].get<std::string>()), std::string::npos);

    get("/api/quit");
    EXPECT_EQ(zarn.process.waitFor(10s), 0);
}

TEST(SignInEndToEnd, AFailingBackendAndASlowSubscription) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    sandbox box;
    localProvider provider(box);
    ASSERT_TRUE(provider.ready()) << provider.output();
    ASSERT_TRUE(provider.set("backend=error"));  // an HTML error page instead of JSON
    program zarn{box};
    ASSERT_TRUE(waitFor([] { return loopbackConnects(kInterfacePort); }, 20s));
    ASSERT_TRUE(waitFor([&] { return zarn.log().find(" бэкенд не ответил при запуске: ") != std::string::npos; }, 10s))
        << zarn.log();

    orderedJSON answer = parseJSON(get("/api/login")).value_or(orderedJSON());
    EXPECT_EQ(answer["ok"], false);
    const std::string error = answer.value("error", "");
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(stateDocument()["notice"], "Не получилось получить код: " + error);
    EXPECT_TRUE(stateDocument()["login"].is_null());

    ASSERT_TRUE(provider.set("backend=refuse"));
    EXPECT_EQ(get("/api/login"),
              "{\"error\":\"код не выдан: limit слишком много запросов, попробуйте позже\",\"ok\":false}\n");
    EXPECT_EQ(stateDocument()["notice"], "Не получилось получить код: код не выдан: limit слишком много запросов, попробуйте позже");

    // The phone links the device meanwhile; a refresh with a slow subscription host stays busy until the list is in.
    ASSERT_TRUE(provider.set("backend=ok"));
    ASSERT_TRUE(provider.link(zarn.deviceID()));
    ASSERT_TRUE(provider.set("subscription_delay=2"));
    auto refresh = std::async(std::launch::async, [] { return get("/api/refresh"); });
    EXPECT_TRUE(waitFor([] { return stateDocument()["busy"] == "Обновляю подписку…"; }, 5s));
    EXPECT_EQ(refresh.get(), "{\"ok\":true}\n");
    orderedJSON document = stateDocument();
    EXPECT_EQ(document["busy"], "");
    EXPECT_EQ(document["notice"], "Подписка обновлена");
    EXPECT_EQ(document["authorized"], true);
    EXPECT_EQ(document["servers"].size(), 7u);

    get("/api/quit");
    EXPECT_EQ(zarn.process.waitFor(10s), 0);
}

}  // namespace
}  // namespace zarn::testing
