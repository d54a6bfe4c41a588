#include "support/fake_core.h"

#include <fstream>

#include "base/constants.h"

namespace zarn::testing {

std::filesystem::path installFakeCore(const std::filesystem::path& folder, const std::string& mode) {
    std::filesystem::path path = folder / "xray.exe";
    // Installed again, the double keeps its link and only takes the new mode.
    if (!std::filesystem::is_symlink(path)) std::filesystem::create_symlink(ZARN_FAKE_CORE, path);
    std::ofstream(folder / "fake-core-mode") << mode << '\n';
    return path;
}

std::string listeningCore(double seconds, int status) {
    std::string line = "listen " + std::to_string(kHttpProxyPort);
    return seconds > 0 ? line + " " + std::to_string(seconds) + " " + std::to_string(status) : line;
}

}  // namespace zarn::testing
