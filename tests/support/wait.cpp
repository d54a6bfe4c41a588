/*
 * Polls a condition every 10 ms, testing it before the clock, so even a zero limit gives it one
 * try.
 */
#include "support/wait.h"

#include <thread>

namespace zarn::testing {

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace zarn::testing
