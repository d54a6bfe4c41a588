#pragma once
// Process environment, as UTF-8 text on every platform.
#include <string>

namespace zarn {

// The variable's value, or the empty text when it is not set.
std::string getEnv(const std::string& name);

}  // namespace zarn
