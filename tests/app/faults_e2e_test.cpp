// Faults that a user's machine shows now and then, each against the whole program: a full disk,
// a folder where the state file belongs, a registry that cannot be written, the core's executable
// deleted under the running core, and the clock stepping backwards during a connection. The
// program killed while connected is in connection_e2e_test.cpp.
#include <sys/mount.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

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

// Mounts of this test binary's own, so that a small disk or a read-only file can be laid over
// a sandbox without the rest of the machine seeing it. Needs root.
bool privateMounts() {
    static const bool ready = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return ready;
}

#define ZARN_REQUIRE_PRIVATE_MOUNTS() \
    if (!privateMounts()) GTEST_SKIP() << "needs root for a mount namespace of its own (unshare -m)"

struct mountPoint {
    std::filesystem::path path;
    ~mountPoint() { ::umount2(path.c_str(), MNT_DETACH); }
};

struct program {
    const sandbox& box;
    std::filesystem::path data = box / "zarn";
    std::unique_ptr<childProcess> process;

    explicit program(const sandbox& b, std::filesystem::path binary = ZARN_BINARY, std::filesystem::path appData = {},
                     std::vector<std::string> env = {})
        : box(b) {
        if (appData.empty()) appData = box.path();
        data = appData / "zarn";
        env.push_back("AppData=" + appData.string());
        env.push_back("ZARN_BROWSER=");
        process = std::make_unique<childProcess>(std::vector<std::string>{binary.string()},
                                                 childProcess::options{.env = env, .output = box / "zarn.out"});
        EXPECT_TRUE(waitFor([] { return loopbackConnects(kInterfacePort); }, 20s)) << box.read("zarn.out");
    }
    ~program() {
        if (process && !process->exited()) {
            get("/api/quit");
            process->waitFor(10s);
        }
    }
    std::string get(const std::string& path) const {
        httplib::Client client("127.0.0.1", kInterfacePort);
        client.set_read_timeout(20s);
        auto answer = client.Get(path);
        return answer ? answer->body : "(no answer)";
    }
    std::string state() const { return get("/api/state"); }
    std::string log() const { return readFile(data / "zarn.log"); }
    std::optional<std::uint64_t> proxyEnable() const {
        return (*fileRegistry(data / "registry.json")->openUserKey(kInternetSettingsKey))->readNumber("ProxyEnable");
    }
    int quit() {
        get("/api/quit");
        return process->waitFor(10s).value_or(-1);
    }
};

void storeState(const std::filesystem::path& data, std::vector<server> servers, std::string selected = "") {
    std::filesystem::create_directories(data);
    state st;
    st.DeviceID = "0123456789abcdef";
    st.SubscriptionURL = "https://sub.invalid/x";
    st.Servers = std::move(servers);
    st.SelectedTag = std::move(selected);
    std::ofstream(data / "state.json") << encodeState(st);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A server on loopback that the real core reaches, and a web page behind it.
struct peerOnLoopback {
    const sandbox& box;
    webServer web;
    server s = loopbackPeer("vless", "tcp", "none", freeLoopbackPort());
    peerServer peer{box, s};
};

TEST(Faults, ADiskFullWhileSavingKeepsTheOldFile) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    ZARN_REQUIRE_PRIVATE_MOUNTS();
    sandbox box;
    const std::filesystem::path disk = box / "disk";
    std::filesystem::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k"), 0);
    mountPoint mounted{disk};
    storeState(disk / "zarn", {server{.Tag = "srv-0"}, server{.Tag = "srv-1"}}, "srv-0");
    program zarn(box, ZARN_BINARY, disk);
    ASSERT_TRUE(waitFor([&] { return has(zarn.state(), R"("selected":"srv-0")"); }, 5s));
    const std::string before = readFile(zarn.data / "state.json");

    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    EXPECT_EQ(zarn.get("/api/select?tag=srv-1"), "{\"ok\":true}\n");
    EXPECT_EQ(readFile(zarn.data / "state.json"), before);
    EXPECT_FALSE(std::filesystem::exists(zarn.data / "state.json.tmp"));
    EXPECT_TRUE(has(zarn.state(), R"("selected":"srv-1")"));  // held in memory meanwhile

    std::filesystem::remove(disk / "filler");
    EXPECT_EQ(zarn.get("/api/sort?by=name"), "{\"ok\":true}\n");
    EXPECT_TRUE(has(readFile(zarn.data / "state.json"), "\"selected\": \"srv-1\""));
    EXPECT_EQ(zarn.quit(), 0);
}

TEST(Faults, AFolderWhereTheStateFileBelongs) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    sandbox box;
    std::filesystem::create_directories(box / "zarn" / "state.json");
    box.write("zarn/state.json/keep", "mine");
    program zarn(box);
    EXPECT_TRUE(has(zarn.state(), R"("authorized":false)"));
    EXPECT_EQ(zarn.get("/api/select?tag=srv-3"), "{\"ok\":true}\n");
    EXPECT_TRUE(has(zarn.state(), R"("selected":"srv-3")"));
    EXPECT_EQ(zarn.quit(), 0);
    EXPECT_EQ(box.read("zarn/state.json/keep"), "mine");
    EXPECT_TRUE(has(zarn.log(), " выход\n"));
}

TEST(Faults, ARegistryThatCannotBeWrittenLeavesNoCore) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    ZARN_REQUIRE_PRIVATE_MOUNTS();
    sandbox box;
    peerOnLoopback peer{box};
    ASSERT_TRUE(peer.peer.ready()) << peer.peer.output();
    storeState(box / "zarn", {peer.s});
    box.write("zarn/registry.json", "{}\n");
    const std::filesystem::path file = box / "zarn" / "registry.json";
    ASSERT_EQ(::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr), 0);
    mountPoint mounted{file};
    ASSERT_EQ(::mount(nullptr, file.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);

    program zarn(box);
    EXPECT_EQ(zarn.get("/api/connect"), "{\"error\":\"не удалось записать registry.json\",\"ok\":false}\n");
    std::string state = zarn.state();
    EXPECT_TRUE(has(state, R"("connected":false)")) << state;
    EXPECT_TRUE(has(state, R"("notice":"Соединение есть, но системный прокси не включился: не удалось записать registry.json")"));
    EXPECT_FALSE(loopbackConnects(kHttpProxyPort));
    EXPECT_NE(zarn.proxyEnable(), 1u);
    EXPECT_EQ(zarn.quit(), 0);
}

TEST(Faults, TheCoresExecutableDeletedWhileItRuns) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    sandbox box;
    peerOnLoopback peer{box};
    ASSERT_TRUE(peer.peer.ready()) << peer.peer.output();
    storeState(box / "zarn", {peer.s});
    // A copy of the program of its own, so that the core is laid out beside it in the sandbox.
    std::filesystem::create_directories(box / "bin");
    std::filesystem::copy_file(ZARN_BINARY, box / "bin" / "zarn");
    {
        program zarn(box, box / "bin" / "zarn");
        ASSERT_EQ(zarn.get("/api/connect"), "{\"ok\":true}\n") << zarn.log();
        ASSERT_TRUE(std::filesystem::remove(box / "bin" / "xray.exe"));
        // The running core goes on carrying traffic.
        EXPECT_EQ(fetchThrough("http://127.0.0.1:10832", peer.web.url()), kWebAnswer);
        EXPECT_TRUE(has(zarn.state(), R"("connected":true)"));
        EXPECT_EQ(zarn.get("/api/disconnect"), "{\"ok\":true}\n");
        EXPECT_EQ(zarn.proxyEnable(), 0u);
        // The next connect says what is missing and leaves the proxy off.
        EXPECT_EQ(zarn.get("/api/connect"), "{\"error\":\"рядом с программой нет xray.exe\",\"ok\":false}\n");
        EXPECT_EQ(zarn.proxyEnable(), 0u);
        EXPECT_FALSE(loopbackConnects(kHttpProxyPort));
        EXPECT_EQ(zarn.quit(), 0);
    }
    // The next start lays it out again.
    program again(box, box / "bin" / "zarn");
    EXPECT_EQ(again.get("/api/connect"), "{\"ok\":true}\n") << again.log();
    EXPECT_EQ(again.quit(), 0);
    EXPECT_EQ(again.proxyEnable(), 0u);
}

// The system time steps back an hour while connected (a correction, or the user's own change):
// the connection clock must not go negative, and the connection must stay.
TEST(Faults, TheClockSteppingBackwardsDuringAConnection) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    const std::filesystem::path faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!std::filesystem::exists(faketime)) GTEST_SKIP() << "libfaketime is not installed (scripts/setup.sh)";
    sandbox box;
    peerOnLoopback peer{box};
    ASSERT_TRUE(peer.peer.ready()) << peer.peer.output();
    storeState(box / "zarn", {peer.s});
    box.write("clock", "+0\n");
    program zarn(box, ZARN_BINARY, {},
                 {"LD_PRELOAD=" + faketime.string(), "FAKETIME_TIMESTAMP_FILE=" + (box / "clock").string(),
                  "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"});
    ASSERT_EQ(zarn.get("/api/connect"), "{\"ok\":true}\n") << zarn.log();
    ASSERT_TRUE(waitFor([&] { return has(zarn.state(), R"("connected":true,"seconds":1,)"); }, 5s)) << zarn.state();

    box.write("clock", "-3600\n");
    std::this_thread::sleep_for(1100ms);
    std::string state = zarn.state();
    EXPECT_TRUE(has(state, R"("connected":true,)")) << state;
    auto seconds = parseJSON(state).value_or(orderedJSON::object()).value("seconds", std::int64_t{-1});
    EXPECT_GE(seconds, 2) << state;
    EXPECT_LE(seconds, 60) << state;
    EXPECT_EQ(fetchThrough("http://127.0.0.1:10832", peer.web.url()), kWebAnswer);
    EXPECT_EQ(zarn.get("/api/disconnect"), "{\"ok\":true}\n");
    // The step took hold: the log, stamped by the system time, went back.
    auto stamp = [log = zarn.log()](const std::string& message) {
        std::size_t end = log.find(" " + message + "\n");
        return end == std::string::npos ? std::string() : log.substr(log.rfind('\n', end) + 1, end - log.rfind('\n', end) - 1);
    };
    EXPECT_FALSE(stamp("отключено по кнопке").empty());
    EXPECT_LT(stamp("отключено по кнопке"), stamp("подключено: loopback"));
    EXPECT_EQ(zarn.quit(), 0);
}

}  // namespace
}  // namespace zarn::testing
