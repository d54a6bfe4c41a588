/* Stands for a DLL that a web page dropped beside zarn.exe in a download folder, under the name of
   a system library that is no known DLL (winhttp.dll, bcrypt.dll, iphlpapi.dll). If it is ever
   loaded, it leaves planted.txt beside itself. It exports nothing, so a program that imports
   from it statically does not start either. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    while (length > 0 && path[length - 1] != L'\\') --length;
    if (length == 0 || length + 12 > MAX_PATH) return TRUE;
    lstrcpyW(path + length, L"planted.txt");
    HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    return TRUE;
}
