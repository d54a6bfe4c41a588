// The tests' hands inside Wine. Run under the name msedge.exe it stands in for Edge and appends
// its command line to calls.txt beside itself. Otherwise the first argument says what to do:
//   windows CLASS                  each top-level window of the class: "hidden TITLE" or "visible TITLE"
//   pid CLASS                      the process that owns the first window of the class
//   post CLASS MESSAGE WPARAM LPARAM
//   send CLASS MESSAGE WPARAM LPARAM   prints "answer N", or "no answer" when none came within 10 s
//   box TITLE SECONDS              waits for a message box of that title, prints its text, presses OK
//   icon FILE                      the size of the file's first icon as ExtractIconW gives it: "32x32"
//   broadcast NAME                 registers the window message NAME and posts it to every top-level window
//   tray CLASS ID                  whether the window of the class has its tray icon ID: "present" or "absent"
//   untray CLASS ID                removes that tray icon, as a notification area made anew holds none
//   stubborn CLASS                 a hidden window of the class that ignores WM_CLOSE, kept until killed
// Output is UTF-8; the exit status is 1 when the window is not there.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

void print(const std::string& line) {
    std::string bytes = line + "\n";
    DWORD wrote = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
}

std::wstring windowText(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

int standInForEdge() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring record = self;
    record = record.substr(0, record.find_last_of(L'\\') + 1) + L"calls.txt";
    HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::string line = utf8(GetCommandLineW()) + "\n";
    DWORD wrote = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
    CloseHandle(file);
    return 0;
}

int listWindows(const std::wstring& className) {
    struct search {
        std::wstring className;
        std::vector<HWND> found;
    } windows{className, {}};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<search*>(context);
            wchar_t name[256] = {};
            GetClassNameW(window, name, 256);
            if (s->className == name) s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    for (HWND window : windows.found)
        print((IsWindowVisible(window) ? "visible " : "hidden ") + utf8(windowText(window)));
    return windows.found.empty() ? 1 : 0;
}

int messageBox(const std::wstring& title, int seconds) {
    for (int tick = 0; tick < seconds * 10; ++tick) {
        if (HWND box = FindWindowW(L"#32770", title.c_str())) {
            wchar_t text[1024] = {};
            GetDlgItemTextW(box, 0xffff, text, 1024);  // a message box's text is its static 0xffff
            print(utf8(text));
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            return 0;
        }
        Sleep(100);
    }
    return 1;
}

int firstIcon(const std::wstring& file) {
    HICON icon = ExtractIconW(GetModuleHandleW(nullptr), file.c_str(), 0);
    if (reinterpret_cast<UINT_PTR>(icon) <= 1) return 1;
    ICONINFO info{};
    BITMAP image{};
    if (!GetIconInfo(icon, &info) || !GetObjectW(info.hbmColor, sizeof image, &image)) return 1;
    print(std::to_string(image.bmWidth) + "x" + std::to_string(image.bmHeight));
    return 0;
}

// A modification that changes nothing tells whether the notification area holds the icon.
int trayIcon(HWND window, UINT id, DWORD action) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    BOOL done = Shell_NotifyIconW(action, &data);
    if (action == NIM_MODIFY) print(done ? "present" : "absent");
    return action == NIM_MODIFY || done ? 0 : 1;
}

// A program that holds a window of the class but never ends when asked to.
int stubbornWindow(const std::wstring& className) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        return message == WM_CLOSE ? 0 : DefWindowProcW(window, message, wParam, lParam);
    };
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = className.c_str();
    if (!RegisterClassExW(&type)) return 1;
    if (!CreateWindowExW(0, className.c_str(), L"zarn", 0, 0, 0, 0, 0, nullptr, nullptr, type.hInstance, nullptr))
        return 1;
    print("up");
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring self = argv[0];
    if (self.size() >= 10 && _wcsicmp(self.c_str() + self.size() - 10, L"msedge.exe") == 0) return standInForEdge();
    if (argc < 3) return 2;
    std::wstring command = argv[1];
    if (command == L"windows") return listWindows(argv[2]);
    if (command == L"box" && argc == 4) return messageBox(argv[2], _wtoi(argv[3]));
    if (command == L"icon") return firstIcon(argv[2]);
    if (command == L"stubborn") return stubbornWindow(argv[2]);
    if (command == L"broadcast") {
        UINT message = RegisterWindowMessageW(argv[2]);
        return message && PostMessageW(HWND_BROADCAST, message, 0, 0) ? 0 : 1;
    }

    HWND window = FindWindowW(argv[2], nullptr);
    if (!window) return 1;
    if (command == L"pid") {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        print(std::to_string(process));
        return 0;
    }
    if ((command == L"tray" || command == L"untray") && argc == 4)
        return trayIcon(window, static_cast<UINT>(_wtoi(argv[3])), command == L"tray" ? NIM_MODIFY : NIM_DELETE);
    if (argc != 6) return 2;
    auto message = static_cast<UINT>(_wtoi(argv[3]));
    auto wParam = static_cast<WPARAM>(_wtoi64(argv[4]));
    auto lParam = static_cast<LPARAM>(_wtoi64(argv[5]));
    if (command == L"post") return PostMessageW(window, message, wParam, lParam) ? 0 : 1;
    if (command == L"send") {
        DWORD_PTR answer = 0;
        if (SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 10000, &answer))
            print("answer " + std::to_string(answer));
        else
            print("no answer");
        return 0;
    }
    return 2;
}
