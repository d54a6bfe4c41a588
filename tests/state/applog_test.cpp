/*
 * Drives appLog with a path inside a sandbox and a fixed clock, so that whole lines can be
 * compared exactly. Two outputs are followed: the file, which grows once openLog has run, and the
 * lines in memory behind recentLog, which fill with or without a file.
 */
#include "state/applog.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/sandbox.h"

namespace zarn {
namespace {

using testing::sandbox;

// The path callback refers to the box, so the sandbox must outlive the log; the name is copied
// into it.
appLog logIn(const sandbox& box, const std::string& name = "zarn.log") {
    return appLog([&box, name] { return box / name; }, [] { return std::string("2025-03-14 09:05:07"); });
}

TEST(AppLog, LinesAreTimestampedAndAppended) {
    sandbox box;
    box.write("zarn.log", "old\n");
    appLog log = logIn(box);
    log.openLog();
    log.logf("подключено: %s, код %d", "Рига", 3);
    EXPECT_EQ(box.read("zarn.log"), "old\n2025-03-14 09:05:07 подключено: Рига, код 3\n");
}

TEST(AppLog, OversizedFileIsCutAtOpen) {
    // The limit is 512 KiB: 524288 bytes are kept and appended to, while one byte more leaves just
    // the new line.
    for (auto [size, kept] : {std::pair{600000, false}, {524288, true}, {524289, false}}) {
        SCOPED_TRACE(size);
        sandbox box;
        box.write("zarn.log", std::string(size, 'x'));
        appLog log = logIn(box);
        log.openLog();
        log.logf("выход");
        const std::string text = box.read("zarn.log");
        EXPECT_EQ(text.size(), (kept ? size : 0) + std::string("2025-03-14 09:05:07 выход\n").size());
    }
}

TEST(AppLog, RecentLinesKeepTheLastForty) {
    sandbox box;
    appLog log = logIn(box);
    for (int i = 1; i <= 41; ++i) log.logf("строка %d", i);
    const auto lines = log.recentLog();
    // The 41st line pushes out the first, so the list runs from 2 to 41.
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines.front(), "2025-03-14 09:05:07 строка 2");
    EXPECT_EQ(lines.back(), "2025-03-14 09:05:07 строка 41");
}

TEST(AppLog, MultiLineMessageIsOneEntry) {
    sandbox box;
    appLog log = logIn(box);
    log.openLog();
    log.logf("остановка: %s", "первая\n\nвторая");
    EXPECT_EQ(log.recentLog().size(), 1u);
    EXPECT_EQ(box.read("zarn.log"), "2025-03-14 09:05:07 остановка: первая\n\nвторая\n");
}

TEST(AppLog, WithoutAFileOnlyTheRecentLinesFill) {
    sandbox box;
    std::filesystem::create_directory(box / "zarn.log");  // cannot be opened as a file
    appLog log = logIn(box);
    // Logged before openLog, this line still counts among the recent ones.
    log.logf("до открытия");
    log.openLog();
    log.logf("после");
    EXPECT_EQ(log.recentLog().size(), 2u);
    EXPECT_EQ(log.logPath(), box / "zarn.log");
}

TEST(AppLog, LocalTimestampShape) {
    EXPECT_TRUE(std::regex_match(localTimestamp(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

}  // namespace
}  // namespace zarn
