#include "core/watchdog.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/fake_core.h"
#include "support/wait.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

TEST(Watchdog, DropsTheConnectionAtTheThirdFailedProbeInARow) {
    testing::sandbox box;
    std::filesystem::create_directory(box / "core");
    testing::installFakeCore(box / "core", testing::listeningCore());
    appLog log{[&] { return box / "zarn.log"; }};
    interfaceState ui;
    int proxyOff = 0;
    coreSupervisor core(log, ui,
                        proxySwitch{.enable = [] { return status{}; },
                                    .disable =
                                        [&] {
                                            ++proxyOff;
                                            return status{};
                                        },
                                    .disableForExit = [] { return status{}; }},
                        {.buildConfig = [](auto&, auto&) -> result<std::string> { return "{}"; },
                         .coreFolder = box / "core",
                         .executable = box / "core" / "xray.exe",
                         .configPath = [&] { return box / "config.json"; },
                         .coreLogPath = [&] { return box / "core.log"; }});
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

}  // namespace
}  // namespace zarn
