// The core's process from start to end, with the core's test double standing in for it.
#include "core/supervisor.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/tcp_probe.h"
#include "support/sandbox.h"
#include "support/fake_core.h"
#include "support/wait.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::sandbox;
using testing::waitFor;

bool portOpen() { return tcpConnects("127.0.0.1", 10832, 300ms); }

// A supervisor wired to a sandbox: the double as its executable, a counter in place of the system
// proxy and a one-line document in place of the real configuration. The callbacks capture this, so
// the fixture must stay where it was built. The supervisor is declared after the sandbox, log and
// interface state it uses, and is therefore destroyed before them.
struct fixture {
    sandbox box;
    appLog log{[this] { return box / "zarn.log"; }};
    interfaceState ui;
    // Atomic because the supervisor can switch the proxy off from a thread other than the test's.
    std::atomic<int> proxyOff{0};
    std::string configError;  // non-empty: the document cannot be built
    std::unique_ptr<coreSupervisor> core;
    std::function<status()> noProxy = [] { return status{}; };

    explicit fixture(const std::string& mode, std::chrono::milliseconds readyLimit = 6s) {
        std::filesystem::create_directory(box / "core");
        // An empty mode leaves the folder without an executable, which the missing-executable case
        // needs.
        if (!mode.empty()) testing::installFakeCore(box / "core", mode);
        core = std::make_unique<coreSupervisor>(
            log, ui,
            proxySwitch{.enable = noProxy,
                        .disable =
                            [this] {
                                // Counts only the disable call; enable and disableForExit go
                                // uncounted, so the tests can tell how often a lost core switched
                                // the proxy off.
                                ++proxyOff;
                                return status{};
                            },
                        .disableForExit = noProxy},
            coreSettings{
                .buildConfig = [this](const std::optional<routingAnswer>&, const server& s) -> result<std::string> {
                    // Read at each start, not at construction, so a test can set configError after
                    // building the fixture.
                    if (!configError.empty()) return fail(configError);
                    return "{\"server\": \"" + s.Address + "\"}";
                },
                .coreFolder = box / "core",
                .executable = box / "core" / "xray.exe",
                .configPath = [this] { return box / "config.json"; },
                .coreLogPath = [this] { return box / "core.log"; },
                .readyLimit = readyLimit,
            });
    }
    ~fixture() {
        // Stops whatever the test left running and waits for the port to close, or the next
        // fixture's core could not listen on it.
        core->stopCore();
        EXPECT_TRUE(waitFor([] { return !portOpen(); }, 5s));
    }
    status start() { return core->startCore(std::nullopt, server{.Address = "a.example"}); }
    // Compares only the end of each line, after a space, so whatever the log puts before the
    // message does not matter.
    bool logged(const std::string& message) {
        for (const auto& line : log.recentLog())
            if (line.ends_with(" " + message)) return true;
        return false;
    }
    // Goes through with(), as the supervisor may be changing the interface data on another thread.
    std::string notice() { return ui.with([](interfaceData& d) { return d.notice; }); }
};

TEST(CoreSupervisor, StartsWaitsForThePortAndStops) {
    fixture f(testing::listeningCore());
    EXPECT_FALSE(f.core->coreRunning());
    ASSERT_TRUE(f.start());
    EXPECT_TRUE(f.core->coreRunning());
    // Checked without waiting: a successful start means that the port already accepts connections.
    EXPECT_TRUE(portOpen());
    EXPECT_EQ(f.box.read("config.json"), "{\"server\": \"a.example\"}");
    EXPECT_EQ(f.box.read("core.log"), "fake core: listening on 10832\n");
    f.core->stopCore();
    EXPECT_FALSE(f.core->coreRunning());
    EXPECT_EQ(f.core->connectedSeconds(), 0);
    EXPECT_FALSE(portOpen());
    // A stopped core is not reported as lost.
    std::this_thread::sleep_for(100ms);
    // The pause gives the exit watcher time to act. An empty log and an untouched proxy then show
    // that it tells a requested stop from a lost core.
    EXPECT_EQ(f.log.recentLog().size(), 0u);
    EXPECT_EQ(f.proxyOff, 0);
}

TEST(CoreSupervisor, CommandLineEnvironmentAndFolder) {
    // In this mode the double prints what it was given and ends without opening a port, so the
    // start must fail; the test is about the lines left in core.log.
    fixture f(testing::kEchoes, 1s);
    // The inherited name differs from the core's variable only in case. The log must still show
    // the core folder as the asset location, not "/inherited".
    setenv("xray_location_asset", "/inherited", 1);
    status started = f.start();
    unsetenv("xray_location_asset");
    EXPECT_FALSE(started);
    const std::string folder = (f.box / "core").string();
    EXPECT_EQ(f.box.read("core.log"),
              "run -c " + (f.box / "config.json").string() + "\n" + folder + "\n" + folder + "\nfake core: exit 0\n");
}

TEST(CoreSupervisor, StartFailures) {
    struct testCase {
        const char* name;
        std::string mode;
        std::string configError;
        std::string error;
        const char* exitLine;  // the exit watcher's line, if any
    };
    // Only the first case has a core that ends by itself, so only there is an exit line expected.
    // A core that never opens its port is ended by the supervisor after the limit, and the last
    // two cases fail before a process runs; none of these may count as a lost connection. The
    // one-second limit given to the fixture shows up in the timeout message.
    const testCase cases[] = {
        {"exits at once", testing::kExitAtOnce, "", "ядро закрылось сразу после запуска, подробности в core.log",
         "ядро завершилось само: exit status 3"},
        {"never opens the port", testing::kNeverListens, "", "ядро не отозвалось за 1s", nullptr},
        {"missing executable", "", "", "рядом с программой нет xray.exe", nullptr},
        {"document not built", testing::kNeverListens, "нет адреса", "конфигурация не собралась: нет адреса", nullptr},
    };
    for (const auto& [name, mode, configError, message, exitLine] : cases) {
        SCOPED_TRACE(name);
        fixture f(mode, 1s);
        f.configError = configError;
        status started = f.start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message, message);
        EXPECT_FALSE(f.core->coreRunning());
        if (exitLine) {
            EXPECT_TRUE(waitFor([&] { return f.logged(exitLine); }, 2s));
            // The proxy counter is read right after the notice appears, with no wait of its own,
            // so it holds only if the supervisor switches the proxy off before it sets the notice.
            EXPECT_TRUE(waitFor([&] { return f.notice() == "Соединение разорвано: ядро закрылось"; }, 2s));
            EXPECT_EQ(f.proxyOff, 1);  // before the notice
        } else {
            // Absence cannot be waited for, so this leaves time for a wrong report to turn up.
            std::this_thread::sleep_for(200ms);
            EXPECT_TRUE(f.log.recentLog().empty());
            EXPECT_EQ(f.proxyOff, 0);
        }
    }
}

TEST(CoreSupervisor, ACoreEndingByItselfIsReported) {
    // Status 0 is logged as "<nil>" and others as "exit status N". Even a clean exit counts as a
    // lost connection when nobody asked for it.
    for (auto [code, text] : {std::pair{0, "<nil>"}, {3, "exit status 3"}}) {
        SCOPED_TRACE(code);
        // The double listens for 0.8 seconds, long enough for the start to succeed, and then ends
        // with the given status.
        fixture f(testing::listeningCore(0.8, code));
        ASSERT_TRUE(f.start());
        EXPECT_TRUE(waitFor([&] { return !f.core->coreRunning(); }, 5s));
        EXPECT_TRUE(waitFor([&] { return f.logged(std::string("ядро завершилось само: ") + text); }, 2s));
        EXPECT_TRUE(waitFor([&] { return f.notice() == "Соединение разорвано: ядро закрылось"; }, 2s));
        EXPECT_EQ(f.proxyOff, 1);  // before the notice
    }
}

TEST(CoreSupervisor, OverlappingStartsLeaveOneCore) {
    fixture f(testing::listeningCore());
    // Both results are dropped, since which start comes first is open and the overtaken one may
    // fail. Only the state after both have returned is checked.
    std::thread other([&] { (void)f.start(); });
    (void)f.start();
    other.join();
    EXPECT_TRUE(f.core->coreRunning());
    f.core->stopCore();
    // Neither core keeps the port: the first was stopped by the second start, the second now.
    EXPECT_TRUE(waitFor([] { return !portOpen(); }, 3s));
    std::istringstream pids(f.box.read("core/fake-core-pids"));
    int count = 0;
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that has
    // not been waited for still counts as existing, so this also checks that both were reaped.
    for (int pid; pids >> pid; ++count) EXPECT_NE(::kill(pid, 0), 0) << pid;
    // Two ids prove that both starts really launched a process, so the test did not pass by one
    // start being skipped.
    EXPECT_EQ(count, 2);
}

TEST(CoreSupervisor, ConnectedSecondsFollowTheClock) {
    fixture f(testing::listeningCore());
    std::int64_t now = 1'000'000;
    // Replaces the fixture's supervisor, which has started nothing yet, with one whose clock is
    // the local variable, so that time moves only when the test says so.
    f.core = std::make_unique<coreSupervisor>(f.log, f.ui, proxySwitch{f.noProxy, f.noProxy, f.noProxy},
                                              coreSettings{
                                                  .buildConfig = [](auto&, auto&) -> result<std::string> { return "{}"; },
                                                  .coreFolder = f.box / "core",
                                                  .executable = f.box / "core" / "xray.exe",
                                                  .configPath = [&] { return f.box / "config.json"; },
                                                  .coreLogPath = [&] { return f.box / "core.log"; },
                                                  .clock = [&] { return now; },
                                              });
    EXPECT_EQ(f.core->connectedSeconds(), 0);
    ASSERT_TRUE(f.start());
    now += 59'900;
    // The clock counts milliseconds and the result is cut to whole seconds, not rounded: 59,900 ms
    // gives 59.
    EXPECT_EQ(f.core->connectedSeconds(), 59);
}

}  // namespace
}  // namespace zarn
