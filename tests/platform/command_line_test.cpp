#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(WindowsCommandLine, QuotesWhatCommandLineToArgvSplits) {
    struct testCase {
        std::vector<std::string> args;
        std::string line;
    };
    const testCase cases[] = {
        {{"C:\\Edge\\msedge.exe", "--no-first-run"}, "C:\\Edge\\msedge.exe --no-first-run"},
        {{"a", ""}, "a \"\""},
        {{"--user-data-dir=C:\\Users\\Иван Петров\\AppData\\zarn\\window"},
         "\"--user-data-dir=C:\\Users\\Иван Петров\\AppData\\zarn\\window\""},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"C:\\with space\\"}, "\"C:\\with space\\\\\""},
        {{"a\\\\b c"}, "\"a\\\\b c\""},
        {{"x\\\"y z"}, "\"x\\\\\\\"y z\""},
    };
    for (const auto& [args, line] : cases) EXPECT_EQ(windowsCommandLine(args), line);
}

}  // namespace
}  // namespace zarn
