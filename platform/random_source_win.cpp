/*
 * Fills the buffer with one call to the system's preferred generator, which needs no algorithm
 * handle.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/random_source.h"

namespace zarn {

bool secureRandom(unsigned char* buffer, std::size_t size) {
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, buffer, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace zarn
