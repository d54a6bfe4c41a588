#pragma once
#include <filesystem>

namespace zarn {

// The folder of the program's own executable with symbolic links resolved; "." when the
// executable's path cannot be found, the unresolved folder when the links cannot be resolved.
std::filesystem::path exeDir();

}  // namespace zarn
