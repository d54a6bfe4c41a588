/*
 * Checks how durations are written and how the program ends: after a long silence from its window,
 * on shutdown from two threads, and on a fatal error. The hooks handed to the lifecycle object
 * only record what they are asked to do, so nothing really exits. Its clock moves only inside the
 * sleep hook, which lets minutes of watching pass at once.
 */
#include "app/lifecycle.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/sandbox.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using clock = lifecycle::clock;

// Zero units before the first nonzero one are dropped, later ones kept: 3600 s is 1h0m0s.
TEST(Lifecycle, DurationText) {
    for (auto [seconds, text] : {std::pair{0, "0s"}, {45, "45s"}, {192, "3m12s"}, {3600, "1h0m0s"}, {3725, "1h2m5s"}}) {
        EXPECT_EQ(durationText(std::chrono::seconds(seconds)), text);
    }
}

// A window watch on a clock that moves only when the watch sleeps.
struct watchedProgram {
    testing::sandbox box;
    appLog log{[this] { return box / "zarn.log"; }};
    clock::time_point now{};
    std::vector<clock::time_point> polls;  // when the window asks for the state document
    // Starts at -1 so that an exit with 0 differs from no exit.
    int exitStatus = -1;
    int stopped = 0;
    lifecycle life{log, {
                            .stopServices = [this] { ++stopped; },
                            .exitProcess = [this](int status) { exitStatus = status; },
                            .now = [this] { return now; },
                            .sleep =
                                [this](clock::duration period) {
                                    // A poll counts in the one step whose span (now - period, now]
                                    // holds it, and is noted at the step's end: 170 s counts as
                                    // 180 s.
                                    now += period;
                                    for (auto poll : polls)
                                        if (poll <= now && poll > now - period) life.noteUIAlive();
                                },
                        }};
};

TEST(Lifecycle, WindowWatchEndsTheProgramPastThreeMinutesOfSilence) {
    watchedProgram program;
    program.life.runWindowWatch();
    EXPECT_EQ(program.exitStatus, 0);
    EXPECT_EQ(program.stopped, 1);
    // Checks every 15 s: 180 s of silence is not enough, the next check at 195 s is.
    EXPECT_EQ(program.now, clock::time_point{} + 195s);
    const auto lines = program.log.recentLog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" окно молчит 3m15s, выхожу"));
    EXPECT_TRUE(lines[1].ends_with(" выход"));
}

TEST(Lifecycle, APollingWindowKeepsTheProgramAlive) {
    watchedProgram program;
    // 340 s is noted at 345 s; at 525 s the silence is exactly 180 s, so the watch goes on to 540
    // s.
    program.polls = {clock::time_point{} + 170s, clock::time_point{} + 340s};
    program.life.runWindowWatch();
    EXPECT_EQ(program.now, clock::time_point{} + 540s);  // the first check more than 180 s after the poll at 345 s
}

TEST(Lifecycle, ShutdownRunsItsStepsOnce) {
    watchedProgram program;
    std::thread other([&] { program.life.shutdown(); });
    program.life.shutdown();
    // Joined before the checks, since either thread may run the steps.
    other.join();
    EXPECT_EQ(program.stopped, 1);
    EXPECT_EQ(program.log.recentLog().size(), 1u);
}

TEST(Lifecycle, FatalLogsShowsAndExitsWithOne) {
    watchedProgram program;
    std::string shown;
    program.life.fatal("Порт 48713 занят", [&](const std::string& text) { shown = text; });
    EXPECT_EQ(shown, "Порт 48713 занят");
    EXPECT_EQ(program.exitStatus, 1);
    EXPECT_TRUE(program.log.recentLog().back().ends_with(" остановка: Порт 48713 занят"));
}

}  // namespace
}  // namespace zarn
