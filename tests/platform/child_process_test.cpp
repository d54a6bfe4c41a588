// Starting the core's kind of child: hidden, its arguments, environment and working folder as
// given (Cyrillic ones too), both outputs in one file emptied first, and ended on request.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "platform/exe_dir.h"
#include "support/sandbox.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::sandbox;

// Built beside the test program.
fs::path helper() { return exeDir() / ZARN_CHILD_HELPER; }

childSpec reportPlan(const sandbox& box, std::vector<std::string> args) {
    std::vector<std::string> environment = environmentEntries();
    environment.push_back("ZARN_PROBE=значение с пробелом");
    args.insert(args.begin(), "report");
    return {.executable = helper(),
            .args = std::move(args),
            .workingFolder = box / "рабочая папка",
            .environment = environment,
            .output = box / "рабочая папка/core.log"};
}

TEST(ChildProcess, GetsItsArgumentsEnvironmentAndFolderAndWritesBothOutputsToTheFile) {
    sandbox box;
    fs::create_directories(box / "рабочая папка");
    box.write("рабочая папка/core.log", std::string(10000, 'x'));  // left by an earlier start
    childSpec plan = reportPlan(box, {"0", "plain", "with space", "quote\"inside", "trailing\\", "C:\\Program Files\\",
                                      "Привет, мир", ""});
    auto child = startChild(plan);
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_TRUE((*child)->wait());

    std::string output = box.read("рабочая папка/core.log");
    std::size_t cwd = output.find("cwd:");
    ASSERT_NE(cwd, std::string::npos) << output;
    std::size_t cwdEnd = output.find('\n', cwd);
    EXPECT_TRUE(fs::equivalent(pathFromUtf8(output.substr(cwd + 4, cwdEnd - cwd - 4)), box / "рабочая папка")) << output;
    EXPECT_EQ(output.substr(0, cwd),
              "arg:[plain]\narg:[with space]\narg:[quote\"inside]\narg:[trailing\\]\narg:[C:\\Program Files\\]\n"
              "arg:[Привет, мир]\narg:[]\n");
    EXPECT_EQ(output.substr(cwdEnd + 1), "env:значение с пробелом\nstdin:\nto stderr\n");
}

TEST(ChildProcess, WaitGivesTheExitCode) {
    sandbox box;
    fs::create_directories(box / "рабочая папка");
    const struct {
        const char* code;
        std::string want;  // empty: no error
    } cases[] = {{"0", ""}, {"3", "exit status 3"}, {"23", "exit status 23"}};
    for (const auto& [code, want] : cases) {
        auto child = startChild(reportPlan(box, {code}));
        ASSERT_TRUE(child) << child.error().message;
        status ended = (*child)->wait();
        EXPECT_EQ(ended ? "" : ended.error().message, want) << code;
        // Waiting again gives the same answer.
        status again = (*child)->wait();
        EXPECT_EQ(again ? "" : again.error().message, want) << code;
    }
}

TEST(ChildProcess, TerminateEndsAChildThatWouldRunOn) {
    sandbox box;
    auto child = startChild({.executable = helper(),
                             .args = {"sleep"},
                             .workingFolder = box.path(),
                             .environment = environmentEntries(),
                             .output = box / "out.log"});
    ASSERT_TRUE(child) << child.error().message;
    (*child)->terminate();
    EXPECT_FALSE((*child)->wait());
    (*child)->terminate();  // a second time, after its end, is harmless
}

TEST(ChildProcess, AnOutputFileThatCannotBeMadeLosesTheOutputOnly) {
    sandbox box;
    fs::create_directories(box / "рабочая папка");
    childSpec plan = reportPlan(box, {"0"});
    plan.output = box / "нет такой папки/core.log";
    auto child = startChild(plan);
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_TRUE((*child)->wait());
    EXPECT_FALSE(fs::exists(plan.output));
}

TEST(ChildProcess, AMissingProgramIsAnError) {
    sandbox box;
    auto child = startChild({.executable = box / "нет.exe",
                             .args = {"run"},
                             .workingFolder = box.path(),
                             .environment = environmentEntries(),
                             .output = box / "out.log"});
    EXPECT_FALSE(child);
}

}  // namespace
}  // namespace zarn
