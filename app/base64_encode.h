#pragma once
// Base64 encoding in the standard alphabet (+ /) with "=" padding.
#include <string>
#include <string_view>

namespace zarn {

std::string encodeBase64(std::string_view bytes);

}  // namespace zarn
