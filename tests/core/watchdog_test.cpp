#include "core/watchdog.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/fake_core.h"
#include "support/wait.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// A running core under supervision, its proxy switched off through `proxyOff`.
struct watchedCore {
    testing::sandbox box;
    appLog log{[this] { return box / "zarn.log"; }};
    interfaceState ui;
    std::function<void()> proxyOff = [] {};
    coreSupervisor core{log, ui,
                        proxySwitch{.enable = [] { return status{}; },
                                    .disable =
                                        [this] {
                                            proxyOff();
                                            return status{};
                                        },
                                    .disableForExit = [] { return status{}; }},
                        {.buildConfig = [](auto&, auto&) -> result<std::string> { return "{}"; },
                         .coreFolder = box / "core",
                         .executable = box / "core" / "xray.exe",
                         .configPath = [this] { return box / "config.json"; },
                         .coreLogPath = [this] { return box / "core.log"; }}};

    watchedCore() {
        std::filesystem::create_directory(box / "core");
        testing::installFakeCore(box / "core", testing::listeningCore());
    }
};

TEST(Watchdog, DropsTheConnectionAtTheThirdFailedProbeInARow) {
    watchedCore w;
    auto& [box, log, ui, proxyOffHook, core] = w;
    int proxyOff = 0;
    proxyOffHook = [&] { ++proxyOff; };
    std::vector<bool> answers;  // what the next probes find
    int probes = 0;
    watchdogSettings settings{.probe = [&] { return answers.at(probes++); }};
    watchdogCount count;
    auto pass = [&] { watchdogPass(core, log, ui, settings, count); };

    pass();  // no core: nothing is probed
    EXPECT_EQ(probes, 0);

    ASSERT_TRUE(core.startCore(std::nullopt, server{}));
    answers = {false, false, true, false, false, false};
    for (int i = 0; i < 3; ++i) pass();
    EXPECT_EQ(count.failures, 0);  // two failures, then an answer
    EXPECT_TRUE(core.coreRunning());
    EXPECT_TRUE(log.recentLog().empty());

    for (int i = 0; i < 3; ++i) pass();
    EXPECT_FALSE(core.coreRunning());
    EXPECT_EQ(proxyOff, 1);
    EXPECT_EQ(ui.with([](interfaceData& d) { return d.notice; }), "Соединение потеряно: ядро перестало отвечать");
    std::this_thread::sleep_for(200ms);  // the exit watcher stays quiet
    auto lines = log.recentLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" ядро не отвечает на 127.0.0.1:10832 — снимаю соединение"));

    pass();  // nothing registered any more
    EXPECT_EQ(probes, 6);
}

// The loop on a fake clock: each sleep moves the time on by the period. The core answers for a
// minute, misses twice, answers once, then stops answering: it is dropped at the third failed probe
// in a row and not before, and probed no more once it is gone.
TEST(Watchdog, TheLoopDropsAtTheThirdFailureInARowAndNeverWhileTheCoreAnswers) {
    using namespace std::chrono_literals;
    watchedCore w;
    std::chrono::milliseconds now{0};
    std::optional<std::chrono::milliseconds> droppedAt;
    w.proxyOff = [&] { droppedAt = now; };
    auto& [box, log, ui, proxyOff, core] = w;
    ASSERT_TRUE(core.startCore(std::nullopt, server{}));

    std::vector<std::chrono::milliseconds> probedAt;
    runWatchdog(core, log, ui,
                {.sleep = [&](std::chrono::milliseconds period) { now += period; },
                 .probe =
                     [&] {
                         probedAt.push_back(now);
                         return now < 60s || now == 70s;
                     },
                 .stopped = [&] { return now >= 2min; }});

    EXPECT_EQ(droppedAt, 60s + kWatchdogPeriod * 2 + kWatchdogPeriod * kWatchdogFailures);
    ASSERT_FALSE(probedAt.empty());
    EXPECT_EQ(probedAt.back(), *droppedAt);
    EXPECT_EQ(probedAt.size(), static_cast<std::size_t>(*droppedAt / kWatchdogPeriod));
    EXPECT_FALSE(core.coreRunning());
    EXPECT_EQ(now, 2min);  // the loop ended when asked
}

}  // namespace
}  // namespace zarn
