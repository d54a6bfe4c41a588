/*
 * Looks a variable up by its wide name; an unset one reads as "".
 */
#include <windows.h>

#include <cstdlib>

#include "desktop/environment.h"
#include "desktop/wide.h"

namespace zarn {

std::string getEnv(const std::string& name) {
    const wchar_t* value = _wgetenv(widen(name).c_str());
    return value ? narrow(value) : "";
}

}  // namespace zarn
