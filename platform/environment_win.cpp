#include <windows.h>

#include <cstdlib>

#include "platform/environment.h"
#include "platform/wide.h"

namespace zarn {

std::string getEnv(const std::string& name) {
    const wchar_t* value = _wgetenv(widen(name).c_str());
    return value ? narrow(value) : "";
}

}  // namespace zarn
