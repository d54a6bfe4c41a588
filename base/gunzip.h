#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace zarn {

// The whole decompressed content of gzip data; an error for a damaged header or body.
result<std::string> gunzip(std::span<const unsigned char> compressed);

// The decompressed size that one gzip member records in its trailer (modulo 2^32), without
// decompressing; nullopt for data too short or not gzip at all.
std::optional<std::uint32_t> gzipRecordedSize(std::span<const unsigned char> compressed);

}  // namespace zarn
