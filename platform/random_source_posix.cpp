/*
 * Fills the buffer from getrandom, in a loop because one call may return fewer bytes than asked
 * for.
 */
#include <sys/random.h>

#include "platform/random_source.h"

namespace zarn {

bool secureRandom(unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = getrandom(buffer + done, size - done, 0);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace zarn
