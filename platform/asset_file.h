#pragma once
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace zarn {

// Creates the file or replaces its whole content, with the permission given where the platform
// has one (on Windows the file is an ordinary writable one).
status writeAssetFile(const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms permission);

}  // namespace zarn
