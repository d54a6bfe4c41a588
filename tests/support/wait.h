#pragma once
#include <chrono>
#include <functional>

namespace zarn::testing {

// Polls the predicate until it holds or the limit passes; true when it held.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds limit);

}  // namespace zarn::testing
