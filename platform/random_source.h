#pragma once
// The operating system's cryptographic random source.
#include <cstddef>

namespace zarn {

// Fills the buffer; false when the source failed.
bool secureRandom(unsigned char* buffer, std::size_t size);

}  // namespace zarn
