#pragma once
// The core's test double (tests/core/fake_core.cpp) laid out in a core folder under the core's name.
#include <filesystem>
#include <string>

namespace zarn::testing {

// Links the double into the folder as "xray.exe", tells it what to do, and returns its path. Called
// again, it changes what the next start of the double does.
std::filesystem::path installFakeCore(const std::filesystem::path& folder, const std::string& mode);

// What the double does, as its mode line.
// Listens on the core's HTTP port (accepting, never answering); ends by itself with `status`
// after `seconds` if given.
std::string listeningCore(double seconds = 0, int status = 0);
inline const std::string kExitAtOnce = "exit 3";
inline const std::string kNeverListens = "silent";
// Prints its command line, XRAY_LOCATION_ASSET and working folder, then ends with status 0.
inline const std::string kEchoes = "echo";

}  // namespace zarn::testing
