#pragma once
// The running proxy core as the rest of the program sees it: whether one runs and since when.
#include <cstdint>
#include <functional>
#include <mutex>

namespace zarn {

// Wall-clock milliseconds since 1970-01-01 00:00 UTC.
std::int64_t nowMillis();

class coreSupervisor {
public:
    explicit coreSupervisor(std::function<std::int64_t()> clock = nowMillis);

    // True while a started core has not been stopped or ended.
    bool coreRunning();
    // Whole seconds since the running core was started; 0 when none runs.
    std::int64_t connectedSeconds();

private:
    std::function<std::int64_t()> clock_;
    std::mutex mutex_;  // the core lock
    bool registered_ = false;
    std::int64_t startMillis_ = 0;
};

}  // namespace zarn
