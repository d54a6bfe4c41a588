#pragma once
#include <filesystem>

namespace zarn {

// The program's own executable as the system reports it; empty when it cannot be found.
std::filesystem::path exePath();

// The folder of the program's own executable with symbolic links resolved; "." when the
// executable's path cannot be found, the unresolved folder when the links cannot be resolved.
std::filesystem::path exeDir();

}  // namespace zarn
