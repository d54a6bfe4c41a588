/*
 * Appends timestamped lines to a file and keeps the newest ones in a bounded queue, both under one
 * mutex. Lines written before openLog reach only the queue.
 */
#include "state/applog.h"

#include <ctime>

namespace zarn {

std::string localTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

appLog::appLog(std::function<std::filesystem::path()> path, std::function<std::string()> clock)
    : path_(std::move(path)), clock_(std::move(clock)) {}

void appLog::openLog() {
    std::filesystem::path path = path_();
    std::lock_guard lock(mutex_);
    // For a missing file file_size returns the largest value and sets ec, so the size test needs
    // !ec beside it.
    std::error_code ec;
    // The limit is applied once per run; no older copy is kept.
    if (std::filesystem::file_size(path, ec) > kSizeLimit && !ec) std::filesystem::remove(path, ec);
    file_ = openAppendFile(path);
}

void appLog::writeLine(const std::string& message) {
    // The clock is a caller's function, so it runs before the lock is taken.
    std::string line = clock_() + " " + message;
    std::lock_guard lock(mutex_);
    if (file_) file_->write(line + "\n");
    recent_.push_back(std::move(line));
    if (recent_.size() > kRecentLines) recent_.pop_front();
}

std::vector<std::string> appLog::recentLog() {
    std::lock_guard lock(mutex_);
    return {recent_.begin(), recent_.end()};
}

}  // namespace zarn
