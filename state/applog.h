#pragma once
// The application log: timestamped lines in "zarn.log" and the last 40 of them in memory.
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/files.h"

namespace zarn {

// The local time as "2025-03-14 09:05:07".
std::string localTimestamp();

class appLog {
public:
    static constexpr std::size_t kRecentLines = 40;
    static constexpr std::uintmax_t kSizeLimit = 512 * 1024;

    explicit appLog(std::function<std::filesystem::path()> path,
                    std::function<std::string()> clock = localTimestamp);

    // Cuts an oversized file and opens it for appending; without a file only the recent lines fill.
    void openLog();

    template <class... Args>
    void logf(std::string_view message, const Args&... args) {
        writeLine(format(message, args...));
    }
    void writeLine(const std::string& message);

    std::vector<std::string> recentLog();
    std::filesystem::path logPath() const { return path_(); }

private:
    std::function<std::filesystem::path()> path_;
    std::function<std::string()> clock_;
    std::mutex mutex_;  // a leaf: nothing else is locked or logged while it is held
    std::unique_ptr<appendFile> file_;
    std::deque<std::string> recent_;
};

}  // namespace zarn
