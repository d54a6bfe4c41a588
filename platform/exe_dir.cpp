/*
 * Derives the program's folder from the executable path that exePath reports.
 */
#include "platform/exe_dir.h"

namespace zarn {

std::filesystem::path exeDir() {
    std::filesystem::path self = exePath();
    if (self.empty()) return ".";
    // With an error_code, canonical reports failure here instead of throwing.
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(self, ec);
    return (ec ? self : resolved).parent_path();
}

}  // namespace zarn
