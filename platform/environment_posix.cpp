/*
 * Looks variables up with getenv and passes their bytes on unconverted.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace zarn {

std::string getEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

}  // namespace zarn
