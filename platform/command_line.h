#pragma once
#include <string>
#include <vector>

namespace zarn {

// Joins arguments into one Windows command line by the quoting rules that CommandLineToArgvW
// undoes, so that an argument with spaces or quotes arrives whole.
std::string windowsCommandLine(const std::vector<std::string>& args);

}  // namespace zarn
