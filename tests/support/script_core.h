#pragma once
// Stand-ins for the proxy core, written as shell scripts under the core's name.
#include <filesystem>
#include <string>

namespace zarn::testing {

// Writes an executable script "xray.exe" into the folder and returns its path.
std::filesystem::path writeCore(const std::filesystem::path& folder, const std::string& body);

// Script bodies.
// Listens on 127.0.0.1:10832 (accepting, never answering); exits with `code` after `seconds` if given.
std::string listeningCore(double seconds = 0, int code = 0);
inline const std::string kExitAtOnce = "exit 3\n";
inline const std::string kNeverListens = "exec sleep 600\n";

}  // namespace zarn::testing
