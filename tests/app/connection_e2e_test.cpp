// The whole program with the real core and the local provider: a connection through each of the
// provider's real servers on loopback, the system proxy in the emulated registry, and every way
// the connection ends.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "app/local_provider.h"
#include "base/constants.h"
#include "core/real_core.h"
#include "desktop/system_proxy.h"
#include "platform/registry_file.h"
#include "state/store.h"
#include "support/loopback_build.h"
#include "support/wait.h"

namespace zarn::testing {
namespace {

using namespace std::chrono_literals;

struct program {
    sandbox& box;
    std::unique_ptr<childProcess> process;

    explicit program(sandbox& b) : box(b) {
        process = std::make_unique<childProcess>(
            std::vector<std::string>{ZARN_BINARY},
            childProcess::options{.env = {"AppData=" + box.path().string(), "ZARN_BROWSER="}, .output = box / "zarn.out"});
        EXPECT_TRUE(waitFor([] { return loopbackConnects(kInterfacePort); }, 20s));
    }
    std::string get(const std::string& path) const {
        httplib::Client client("127.0.0.1", kInterfacePort);
        client.set_read_timeout(20s);
        auto answer = client.Get(path);
        return answer ? answer->body : "(no answer)";
    }
    std::string log() const { return box.read("zarn/zarn.log"); }
    std::optional<std::uint64_t> proxyEnable() const { return key()->readNumber("ProxyEnable"); }
    std::unique_ptr<registryKey> key() const {
        return *fileRegistry(box / "zarn" / "registry.json")->openUserKey(kInternetSettingsKey);
    }
    // The core is the program's only child process.
    pid_t corePid() const {
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(process->pid()) + "/task")) {
            std::ifstream children(task.path() / "children");
            if (pid_t pid = 0; children >> pid) return pid;
        }
        return 0;
    }
};

// A device that the provider linked before the program started: the start-up sync signs it in.
void linkDevice(const sandbox& box, const localProvider& provider) {
    std::filesystem::create_directories(box / "zarn");
    state st;
    st.DeviceID = "0123456789abcdef";
    box.write("zarn/state.json", encodeState(st));
    ASSERT_TRUE(provider.link(st.DeviceID));
}

// The tag of the server with this remark, once the subscription is in; empty if it never is.
std::string tagOf(const program& zarn, const std::string& remark) {
    std::string tag;
    waitFor([&] {
        orderedJSON servers = parseJSON(zarn.get("/api/state")).value_or(orderedJSON::object())["servers"];
        for (const orderedJSON& each : servers)
            if (each["remark"] == remark) tag = each["tag"].get<std::string>();
        return !tag.empty();
    }, 15s);
    return tag;
}

TEST(ConnectionEndToEnd, ConnectsThroughARealServerAndGivesTheProxyBack) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    sandbox box;
    localProvider provider(box);
    ASSERT_TRUE(provider.ready()) << provider.output();
    linkDevice(box, provider);
    webServer web;
    const std::string served = "127.0.0.1:" + std::to_string(web.port());
    program zarn(box);

    const struct {
        const char* slug;
        const char* remark;
    } servers[] = {
        {"amsterdam", "Амстердам"},  // vless, tcp
        {"frankfurt", "Франкфурт"},  // vless, ws and tls
        {"stockholm", "Стокгольм"},  // trojan, tls
        {"vienna", "Вена"},          // vless, grpc and tls
        {"riga", "Рига"},            // vless, tls and the vision flow
    };
    for (const auto& [slug, remark] : servers) {
        SCOPED_TRACE(slug);
        std::string tag = tagOf(zarn, remark);
        ASSERT_FALSE(tag.empty()) << zarn.get("/api/state");
        ASSERT_EQ(zarn.get("/api/select?tag=" + tag), "{\"ok\":true}\n");

        ASSERT_EQ(zarn.get("/api/connect"), "{\"ok\":true}\n") << zarn.log() << box.read("zarn/core.log");
        EXPECT_EQ(fetchThrough("http://127.0.0.1:10832", web.url()), kWebAnswer);
        // The provider's server, not the core, reached the web server.
        EXPECT_TRUE(waitFor([&] { return provider.serverLog(slug).find(served) != std::string::npos; }, 10s))
            << provider.serverLog(slug);
        EXPECT_EQ(zarn.key()->readString("ProxyServer"), "127.0.0.1:10832");
        EXPECT_EQ(zarn.key()->readString("ProxyOverride"), kBypassList);
        EXPECT_EQ(zarn.proxyEnable(), 1u);
        std::this_thread::sleep_for(1100ms);
        std::string state = zarn.get("/api/state");
        EXPECT_NE(state.find(R"("connected":true,"seconds":1,)"), std::string::npos) << state;
        EXPECT_NE(zarn.log().find(" подключено: " + std::string(remark) + "\n"), std::string::npos);

        EXPECT_EQ(zarn.get("/api/disconnect"), "{\"ok\":true}\n");
        EXPECT_EQ(zarn.proxyEnable(), 0u);
        EXPECT_FALSE(loopbackConnects(kHttpProxyPort));
        EXPECT_NE(zarn.get("/api/state").find(R"("connected":false,"seconds":0,)"), std::string::npos);
    }
    zarn.get("/api/quit");
    EXPECT_EQ(zarn.process->waitFor(10s), 0);
}

TEST(ConnectionEndToEnd, TheCoreEndingOrTheProgramDyingDropsTheConnection) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    sandbox box;
    localProvider provider(box);
    ASSERT_TRUE(provider.ready()) << provider.output();
    linkDevice(box, provider);
    webServer web;
    {
        program zarn(box);
        ASSERT_FALSE(tagOf(zarn, "Амстердам").empty());  // the first server, chosen by default
        ASSERT_EQ(zarn.get("/api/connect"), "{\"ok\":true}\n") << zarn.log();
        pid_t core = zarn.corePid();
        ASSERT_GT(core, 0);
        ::kill(core, SIGKILL);  // the core, killed by hand
        // The notice comes last, after the log line and the proxy switched off.
        EXPECT_TRUE(waitFor([&] { return zarn.get("/api/state").find(R"("notice":"Соединение разорвано: ядро закрылось")") != std::string::npos; }, 5s));
        EXPECT_NE(zarn.get("/api/state").find(R"("connected":false)"), std::string::npos);
        EXPECT_NE(zarn.log().find(" ядро завершилось само: signal: killed\n"), std::string::npos);
        EXPECT_EQ(zarn.proxyEnable(), 0u);

        // The program itself dies while connected: its core goes with it, its proxy stays set.
        ASSERT_EQ(zarn.get("/api/connect"), "{\"ok\":true}\n") << zarn.log();
        zarn.process->kill();
        EXPECT_TRUE(waitFor([] { return !loopbackConnects(kHttpProxyPort); }, 5s));
        EXPECT_EQ(zarn.proxyEnable(), 1u);
    }
    program again(box);
    EXPECT_NE(again.log().find(" снят системный прокси, оставшийся с прошлого запуска\n"), std::string::npos);
    EXPECT_EQ(again.proxyEnable(), 0u);
    // The next connect works at once: no orphaned core holds the ports.
    EXPECT_EQ(again.get("/api/connect"), "{\"ok\":true}\n");
    EXPECT_EQ(fetchThrough("http://127.0.0.1:10832", web.url()), kWebAnswer);
    again.get("/api/quit");
    EXPECT_EQ(again.process->waitFor(10s), 0);
    EXPECT_FALSE(loopbackConnects(kHttpProxyPort));
    EXPECT_EQ(again.proxyEnable(), 0u);
}

}  // namespace
}  // namespace zarn::testing
