#pragma once
#include <filesystem>

namespace zarn {

// The user's application-data folder joined with "zarn" (AppData, else USERPROFILE,
// else the bare relative name), created with its parents on every call.
std::filesystem::path dataDir();

std::filesystem::path statePath();
std::filesystem::path logPath();
std::filesystem::path configPath();
std::filesystem::path coreLogPath();

// The browser profile of the interface window, as a full path.
std::filesystem::path windowProfileDir();

}  // namespace zarn
