// Edge found by its program folders and App Paths, a hidden process start, the shell's default
// browser and the message box.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <memory>
#include <type_traits>

#include "platform/browser_launcher.h"
#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/handle_win.h"
#include "platform/system_library_win.h"
#include "platform/system_message_win.h"
#include "platform/wide.h"

namespace zarn {

namespace {

// Only the attributes are asked for; a failed query and a folder that happens to bear the name
// both give false.
bool isFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

using ownedKey = std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&RegCloseKey)>;

// Looks up the registered path of msedge.exe under one root. The path is not checked here:
// findEdge does that, and takes an empty string as nothing registered.
std::wstring appPathsEdge(HKEY root) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe", 0,
                      KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return L"";
    ownedKey key(opened, RegCloseKey);
    wchar_t value[MAX_PATH * 2] = {};
    // One wchar_t is held back so that the zeroed buffer stays terminated even if the stored
    // string is not. The size is in bytes, not characters, and the query overwrites it; a longer
    // value makes the query fail and gives an empty string.
    DWORD type = 0, size = sizeof value - sizeof(wchar_t);
    LSTATUS read = RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return L"";
    return value;
}

}  // namespace

// Tries the two program folders before the registry, and the user's registration before the
// machine's. The first path that names an existing file wins; an empty result sends openWindow to
// the default browser.
std::string findEdge() {
    for (const char* folder : {"ProgramFiles(x86)", "ProgramFiles"}) {
        std::wstring path = widen(getEnv(folder)) + L"\\Microsoft\\Edge\\Application\\msedge.exe";
        if (isFile(path)) return narrow(path);
    }
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        std::wstring path = appPathsEdge(root);
        if (!path.empty() && isFile(path)) return narrow(path);
    }
    return "";
}

status startBrowser(const std::vector<std::string>& args) {
    // Kept in a variable because CreateProcessW needs a writable buffer; with no application name
    // passed, it takes the program from the first word of this line.
    std::wstring line = widen(windowsCommandLine(args));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag wShowWindow would be ignored.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info))
        return fail(systemMessage(GetLastError()));
    // The browser runs on after its handles are closed; nobody here waits for it.
    ownedHandle thread(info.hThread), process(info.hProcess);
    return {};
}

// The shell may hand the address to a handler through COM; with COM set up on this thread it
// finishes before returning, so a second instance may exit right after.
void openURL(const std::string& address) {
    static auto execute = systemFunction<decltype(&::ShellExecuteW)>(L"shell32.dll", "ShellExecuteW");
    static auto initialize = systemFunction<decltype(&::CoInitializeEx)>(L"ole32.dll", "CoInitializeEx");
    static auto uninitialize = systemFunction<decltype(&::CoUninitialize)>(L"ole32.dll", "CoUninitialize");
    if (!execute) return;
    // If CoInitializeEx was not found, E_FAIL stands in: the address is still opened, and the
    // uninitialize below is skipped.
    HRESULT com = initialize ? initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE) : E_FAIL;
    execute(nullptr, L"open", widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com) && uninitialize) uninitialize();
}

void showErrorBox(const std::string& text) {
    static auto box = systemFunction<decltype(&::MessageBoxW)>(L"user32.dll", "MessageBoxW");
    // There is no owner window, so the box can be shown before or without any window of the
    // program.
    if (box) box(nullptr, widen(text).c_str(), L"zarn", MB_OK | MB_ICONERROR);
}

}  // namespace zarn
