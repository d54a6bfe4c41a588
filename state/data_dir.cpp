/*
 * Places the program's files in one per-user folder. The path functions go through dataDir, so
 * asking for a path also creates the folder.
 */
#include "state/data_dir.h"

#include "base/constants.h"
#include "base/paths.h"
#include "platform/environment.h"

namespace zarn {

std::filesystem::path dataDir() {
    std::string base = getEnv("AppData");
    if (base.empty()) base = getEnv("USERPROFILE");
    std::filesystem::path dir = base.empty() ? pathFromUtf8(kBrand) : pathFromUtf8(base) / pathFromUtf8(kBrand);
    std::error_code ec;
    // True only when the folder was newly made, so an existing one keeps its permissions. Errors
    // are dropped and the path is returned regardless.
    if (std::filesystem::create_directories(dir, ec))
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    return dir;
}

std::filesystem::path statePath() { return dataDir() / "state.json"; }

std::filesystem::path logPath() { return dataDir() / "zarn.log"; }

std::filesystem::path configPath() { return dataDir() / "config.json"; }

std::filesystem::path coreLogPath() { return dataDir() / "core.log"; }

}  // namespace zarn

namespace zarn {

std::filesystem::path windowProfileDir() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(dataDir() / "window", ec);
    // If the path cannot be made absolute, it is returned unresolved.
    return ec ? dataDir() / "window" : dir;
}

}  // namespace zarn
