#pragma once
// Windows error codes as text for the log and for error values.
#include <windows.h>

#include <string>

namespace zarn {

// The system's own text for the code, in UTF-8 whatever the ANSI code page (from `module`'s
// message table first when given), without the trailing line break and full stop; "код ошибки N"
// when there is none.
std::string systemMessage(DWORD code, HMODULE module = nullptr);

}  // namespace zarn
