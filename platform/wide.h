#pragma once
// UTF-8 <-> UTF-16 for the Windows side of the platform layer.
#include <string>
#include <string_view>

namespace zarn {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace zarn
