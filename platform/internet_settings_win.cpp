#include <windows.h>

#include "platform/internet_settings.h"

namespace zarn {

void refreshInternetSettings() {
    constexpr DWORD kSettingsChanged = 39;  // INTERNET_OPTION_SETTINGS_CHANGED
    constexpr DWORD kRefresh = 37;          // INTERNET_OPTION_REFRESH
    // Loaded for each refresh and released after it: wininet is not needed at any other time.
    HMODULE wininet = LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!wininet) return;
    using setOption = BOOL(WINAPI*)(void*, DWORD, void*, DWORD);
    auto set = reinterpret_cast<setOption>(reinterpret_cast<void*>(GetProcAddress(wininet, "InternetSetOptionW")));
    if (set) {
        set(nullptr, kSettingsChanged, nullptr, 0);
        set(nullptr, kRefresh, nullptr, 0);
    }
    FreeLibrary(wininet);
}

}  // namespace zarn
