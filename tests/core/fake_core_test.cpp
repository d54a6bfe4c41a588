/*
 * Runs the core's double as a child process in a sandbox and checks each of its modes from
 * outside, through its exit status, its output in core.log, the files it leaves and its port. The
 * fixture writes the mode file and starts the process in its constructor, so a test begins with
 * the double already running. Modes that end by themselves are waited for; the others are watched
 * until a port or a log line shows them running, then killed.
 */
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace zarn::testing {
namespace {

using namespace std::chrono_literals;

// The double as the supervisor will start it: the core's command line in the core folder.
struct fakeCore {
    explicit fakeCore(const std::string& mode) {
        // The mode file has to exist before the process starts, since the double reads it once,
        // from its working folder.
        box.write("fake-core-mode", mode + "\n");
        child = std::make_unique<childProcess>(
            std::vector<std::string>{ZARN_FAKE_CORE, "run", "-c", (box / "config.json").string()},
            childProcess::options{.env = {"XRAY_LOCATION_ASSET=" + box.path().string()},
                                  .workingDir = box.path(),
                                  .output = box / "core.log"});
    }
    bool wrote(const std::string& text) const { return box.read("core.log").find(text) != std::string::npos; }

    sandbox box;
    // Declared after box, so the child is destroyed before the sandbox it works in.
    std::unique_ptr<childProcess> child;
};

TEST(FakeCore, ExitsAtOnceWithTheGivenStatus) {
    for (int status : {0, 1, 23}) {
        fakeCore core("exit " + std::to_string(status));
        EXPECT_EQ(core.child->wait(), status);
        EXPECT_TRUE(core.wrote("fake core: exit " + std::to_string(status)));
        EXPECT_EQ(core.box.read("fake-core-seen"),
                  "run\n-c\n" + (core.box / "config.json").string() + "\nXRAY_LOCATION_ASSET=" + core.box.path().string() + "\n");
        // The double appends its process id, so a single line also shows that just one process ran
        // in this folder.
        EXPECT_EQ(core.box.read("fake-core-pids"), std::to_string(core.child->pid()) + "\n");
    }
}

TEST(FakeCore, EchoPrintsItsCommandLineEnvironmentAndFolder) {
    fakeCore core("echo");
    EXPECT_EQ(core.child->wait(), 0);
    const std::string folder = core.box.path().string();
    EXPECT_EQ(core.box.read("core.log"),
              "run -c " + (core.box / "config.json").string() + "\n" + folder + "\n" + folder + "\nfake core: exit 0\n");
}

TEST(FakeCore, ListenAnswersConnectionsUntilItEndsByItself) {
    int port = freeLoopbackPort();
    // Listen for half a second, then end with status 7.
    fakeCore core("listen " + std::to_string(port) + " 0.5 7");
    ASSERT_TRUE(waitFor([&] { return loopbackConnects(port); }, 10s));
    EXPECT_TRUE(loopbackConnects(port));
    EXPECT_EQ(core.child->waitFor(10s), 7);
    EXPECT_FALSE(loopbackConnects(port));
}

TEST(FakeCore, ListenWithoutALimitRunsUntilKilled) {
    int port = freeLoopbackPort();
    // With no seconds given the double keeps 0, which it takes as no limit.
    fakeCore core("listen " + std::to_string(port));
    ASSERT_TRUE(waitFor([&] { return loopbackConnects(port); }, 10s));
    EXPECT_TRUE(core.wrote("fake core: listening on " + std::to_string(port)));
    EXPECT_FALSE(core.child->exited());
    core.child->kill();
    // Death by a signal is reported the shell's way, 128 plus the signal number: 137 for SIGKILL.
    EXPECT_EQ(core.child->wait(), 128 + SIGKILL);
}

TEST(FakeCore, SilentRunsWithoutListeningUntilKilled) {
    fakeCore core("silent");
    // This mode opens no port to probe, so its log line is the sign that it is up.
    ASSERT_TRUE(waitFor([&] { return core.wrote("fake core: silent"); }, 10s));
    EXPECT_FALSE(core.child->exited());
    core.child->kill();
    EXPECT_EQ(core.child->wait(), 128 + SIGKILL);
}

}  // namespace
}  // namespace zarn::testing
