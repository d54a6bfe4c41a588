// The interface window on Windows: Microsoft Edge in application mode, else the default browser.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "desktop/window.h"
#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/handle_win.h"
#include "platform/system_library_win.h"
#include "platform/system_message_win.h"
#include "platform/wide.h"
#include "state/data_dir.h"

namespace zarn {

namespace {

// A path whose attributes cannot be read counts as no file, and so does a directory.
bool isFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Reads the key's default value, where the full path of msedge.exe is registered. Any failure
// gives an empty string, and the caller goes on to the next root.
std::wstring appPathsEdge(HKEY root) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return L"";
    wchar_t value[MAX_PATH * 2] = {};
    // The size offered leaves out the last wchar_t: the registry may hold a string without its
    // terminating zero, and the zero-filled buffer then still ends in one. With MAX_PATH at 260
    // the buffer has 1040 bytes and 1038 are offered.
    DWORD type = 0, size = sizeof value - sizeof(wchar_t);
    LSTATUS read = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return L"";
    return value;
}

// The usual program folders come first, then the registration of this user, then the machine's. A
// candidate counts only if the file exists, so a registration left behind by a removed Edge is
// passed over.
std::wstring findEdge() {
    for (const char* folder : {"ProgramFiles(x86)", "ProgramFiles"}) {
        std::wstring path = widen(getEnv(folder)) + L"\\Microsoft\\Edge\\Application\\msedge.exe";
        if (isFile(path)) return path;
    }
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        std::wstring path = appPathsEdge(root);
        if (!path.empty() && isFile(path)) return path;
    }
    return L"";
}

// Starts the program hidden, detached from our standard streams, and keeps no handle.
bool startHidden(const std::vector<std::string>& args, std::string& failure) {
    // CreateProcessW may write into the command line it is given, so it gets a modifiable string
    // of our own.
    std::wstring line = widen(windowsCommandLine(args));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info)) {
        failure = systemMessage(GetLastError());
        return false;
    }
    // Closing these handles does not end the browser; left open, they would keep its kernel
    // objects alive as long as this program runs.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

// The shell may hand the address to a handler through COM; with COM set up on this thread it
// finishes before returning, so a second instance may exit right after.
void openURL(const std::string& address) {
    static auto execute = systemFunction<decltype(&::ShellExecuteW)>(L"shell32.dll", "ShellExecuteW");
    static auto initialize = systemFunction<decltype(&::CoInitializeEx)>(L"ole32.dll", "CoInitializeEx");
    static auto uninitialize = systemFunction<decltype(&::CoUninitialize)>(L"ole32.dll", "CoUninitialize");
    if (!execute) return;
    HRESULT com = initialize ? initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE) : E_FAIL;
    execute(nullptr, L"open", widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // S_FALSE, given when COM was already set up on this thread, counts as success and needs its
    // matching CoUninitialize. A failed initialize, or the E_FAIL set above, must not get one.
    if (SUCCEEDED(com) && uninitialize) uninitialize();
}

}  // namespace

void openWindow(appLog& log) {
    std::string address = interfaceAddress();
    std::wstring edge = findEdge();
    if (!edge.empty()) {
        std::string profile = pathToUtf8(windowProfileDir());
        std::string failure;
        if (startHidden({narrow(edge), "--app=" + address, "--window-size=1060,720", "--user-data-dir=" + profile,
                         "--no-first-run", "--no-default-browser-check"},
                        failure))
            return;
        log.logf("Edge не запустился: %v", failure);
    }
    // Reached both when no Edge was found and when its start failed.
    openURL(address);
}

void showError(const std::string& message) {
    static auto box = systemFunction<decltype(&::MessageBoxW)>(L"user32.dll", "MessageBoxW");
    if (box) box(nullptr, widen(trimSpace(message)).c_str(), L"zarn", MB_OK | MB_ICONERROR);
}

}  // namespace zarn
