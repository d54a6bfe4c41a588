#pragma once
// White space as Unicode defines it, for trimming texts that come from outside.
#include <string_view>

namespace zarn {

// The text without Unicode white space at either end; bytes that are not valid UTF-8 are kept.
std::string_view trimUnicodeSpace(std::string_view text);

}  // namespace zarn
