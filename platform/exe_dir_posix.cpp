/*
 * Finds the running executable by reading the /proc/self/exe link, so it relies on procfs.
 */
#include "platform/exe_dir.h"

namespace zarn {

std::filesystem::path exePath() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self;
}

}  // namespace zarn
