#include <windows.h>

#include "platform/environment.h"
#include "platform/wide.h"

namespace zarn {

// Straight from the process's own environment block: the C runtime's copy for a program entered
// through main is made from the ANSI environment and loses letters outside the code page.
std::string getEnv(const std::string& name) {
    std::wstring wideName = widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) return "";
        if (length < value.size()) {
            value.resize(length);
            return narrow(value);
        }
        value.resize(length);  // too small: the length asked for counts the terminating zero
    }
}

}  // namespace zarn
