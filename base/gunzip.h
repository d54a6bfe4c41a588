#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace zarn {

// The whole decompressed content of gzip data; an error for a damaged header or body.
result<std::string> gunzip(std::span<const unsigned char> compressed);

// The decompressed size that one gzip member records in its trailer (ISIZE), modulo 2^32,
// without inflating anything; an error when the data is no gzip member.
result<std::uint32_t> gzipSize(std::span<const unsigned char> compressed);

}  // namespace zarn
