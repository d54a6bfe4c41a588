#include "platform/exe_dir.h"

namespace zarn {

std::filesystem::path exeDir() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return ".";
    std::filesystem::path resolved = std::filesystem::canonical(self, ec);
    return (ec ? self : resolved).parent_path();
}

}  // namespace zarn
