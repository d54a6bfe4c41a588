#pragma once
// A function of a Windows system library, loaded by name from the system folder at first use.
#include <windows.h>

namespace zarn {

template <class Function>
Function systemFunction(const wchar_t* library, const char* name) {
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace zarn
