#pragma once
#include <span>
#include <string>

#include "base/result.h"

namespace zarn {

// The whole decompressed content of gzip data; an error for a damaged header or body.
result<std::string> gunzip(std::span<const unsigned char> compressed);

}  // namespace zarn
