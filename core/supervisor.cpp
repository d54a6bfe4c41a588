#include "core/supervisor.h"

#include <chrono>

namespace zarn {

std::int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

coreSupervisor::coreSupervisor(std::function<std::int64_t()> clock) : clock_(std::move(clock)) {}

bool coreSupervisor::coreRunning() {
    std::lock_guard lock(mutex_);
    return registered_;
}

std::int64_t coreSupervisor::connectedSeconds() {
    std::lock_guard lock(mutex_);
    if (!registered_ || startMillis_ == 0) return 0;
    return (clock_() - startMillis_) / 1000;
}

}  // namespace zarn
