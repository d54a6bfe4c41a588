// The tray's window on Windows: the hidden window of class "zarnTrayWindow", its notification-area
// icon, its menu and its message loop. The window procedure finds its object through the window.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <string>

#include "platform/exe_dir.h"
#include "platform/system_library_win.h"
#include "platform/tray_system.h"

namespace zarn {

namespace {

// The function of a system library, looked up once, at the first call made here.
#define ZARN_CALL(library, name) \
    ([] { static const auto call = systemFunction<decltype(&::name)>(library, #name); return call; }())

constexpr const wchar_t* kKernel = L"kernel32.dll";
constexpr const wchar_t* kUser = L"user32.dll";
constexpr const wchar_t* kShell = L"shell32.dll";

constexpr const wchar_t* kClassName = L"zarnTrayWindow";  // the installer closes zarn through it
// Broadcast by Explorer when it has made a new notification area.
constexpr const wchar_t* kTaskbarCreated = L"TaskbarCreated";
constexpr UINT kCallbackMessage = WM_USER + 1;  // what the icon sends the window
constexpr UINT kIconID = 1;
constexpr UINT_PTR kTimerID = 1;

// The numbers the tests under Wine send the window.
static_assert(WM_COMMAND == 273 && WM_POWERBROADCAST == 536 && kCallbackMessage == 1025);
static_assert(WM_LBUTTONUP == 514 && WM_QUERYENDSESSION == 17 && WM_ENDSESSION == 22);
static_assert(PBT_APMSUSPEND == 4 && PBT_APMRESUMESUSPEND == 7 && PBT_APMRESUMEAUTOMATIC == 18);
// The full current layout of the record, as the 64-bit shell reads it.
static_assert(sizeof(NOTIFYICONDATAW) == 976 && sizeof(char16_t) == sizeof(wchar_t));

class winTray final : public traySystem {
public:
    std::optional<trayFailure> makeWindow(std::function<void(trayMessage)> hear,
                                          std::chrono::milliseconds tickPeriod) override {
        hear_ = std::move(hear);
        auto moduleHandle = ZARN_CALL(kKernel, GetModuleHandleW);
        auto loadCursor = ZARN_CALL(kUser, LoadCursorW);
        auto registerClass = ZARN_CALL(kUser, RegisterClassExW);
        auto createWindow = ZARN_CALL(kUser, CreateWindowExW);
        HINSTANCE module = moduleHandle ? moduleHandle(nullptr) : nullptr;
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = module;
        windowClass.hCursor = loadCursor ? loadCursor(nullptr, IDC_ARROW) : nullptr;
        windowClass.lpszClassName = kClassName;
        if (!registerClass || !registerClass(&windowClass)) return trayFailure::classRefused;
        // The window hands this object to its procedure as it is created.
        HWND window = createWindow ? createWindow(0, kClassName, L"zarn", 0, 0, 0, 0, 0, nullptr, nullptr, module, this)
                                   : nullptr;
        if (!window) return trayFailure::windowRefused;
        window_ = window;

        // 0: no icon there; 1: the file is no icon source.
        if (std::filesystem::path self = exePath(); !self.empty())
            if (auto extract = ZARN_CALL(kShell, ExtractIconW)) {
                HICON icon = extract(module, self.c_str(), 0);
                if (reinterpret_cast<UINT_PTR>(icon) > 1) icon_ = icon;
            }
        if (auto registerMessage = ZARN_CALL(kUser, RegisterWindowMessageW))
            taskbarCreated_ = registerMessage(kTaskbarCreated);
        if (auto setTimer = ZARN_CALL(kUser, SetTimer))
            setTimer(window, kTimerID, static_cast<UINT>(tickPeriod.count()), nullptr);
        return {};
    }

    bool addIcon(std::u16string_view tip) override {
        return notify(NIM_ADD, record(tip, icon_.load() ? NIF_MESSAGE | NIF_ICON | NIF_TIP : NIF_MESSAGE | NIF_TIP));
    }

    bool changeTip(std::u16string_view tip) override { return notify(NIM_MODIFY, record(tip, NIF_TIP)); }

    void removeIcon() override {
        if (window_.load()) notify(NIM_DELETE, record(u"", 0));
    }

    std::uint32_t showMenu(std::span<const trayMenuItem> items) override {
        auto createMenu = ZARN_CALL(kUser, CreatePopupMenu);
        auto destroyMenu = ZARN_CALL(kUser, DestroyMenu);
        auto append = ZARN_CALL(kUser, AppendMenuW);
        auto cursorPos = ZARN_CALL(kUser, GetCursorPos);
        auto foreground = ZARN_CALL(kUser, SetForegroundWindow);
        auto track = ZARN_CALL(kUser, TrackPopupMenu);
        auto post = ZARN_CALL(kUser, PostMessageW);
        if (!createMenu || !destroyMenu || !append || !cursorPos || !foreground || !track || !post) return 0;
        HMENU menu = createMenu();
        if (!menu) return 0;
        std::unique_ptr<HMENU__, decltype(destroyMenu)> owned(menu, destroyMenu);
        for (const trayMenuItem& item : items) {
            std::wstring text(item.text.begin(), item.text.end());
            append(menu, MF_STRING, item.command, text.c_str());
        }
        POINT where{};
        cursorPos(&where);
        HWND window = window_;
        // Without the foreground the menu would not close when the user clicks elsewhere.
        foreground(window);
        UINT chosen = track(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD, where.x, where.y, 0, window, nullptr);
        post(window, WM_NULL, 0, 0);
        return chosen;
    }

    void runLoop() override {
        auto get = ZARN_CALL(kUser, GetMessageW);
        auto translate = ZARN_CALL(kUser, TranslateMessage);
        auto dispatch = ZARN_CALL(kUser, DispatchMessageW);
        if (!get || !translate || !dispatch) return;
        MSG message{};
        while (get(&message, nullptr, 0, 0) > 0) {
            translate(&message);
            dispatch(&message);
        }
    }

    void endLoop() override {
        HWND window = window_;
        auto post = ZARN_CALL(kUser, PostMessageW);
        if (!window || !post) return;
        ending_ = true;
        post(window, WM_CLOSE, 0, 0);
    }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto setLong = ZARN_CALL(kUser, SetWindowLongPtrW);
        auto getLong = ZARN_CALL(kUser, GetWindowLongPtrW);
        auto standard = ZARN_CALL(kUser, DefWindowProcW);
        if (message == WM_NCCREATE && setLong) {
            auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            setLong(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        }
        // Messages before WM_NCCREATE find no object yet.
        auto* self = getLong ? reinterpret_cast<winTray*>(getLong(window, GWLP_USERDATA)) : nullptr;
        if (self) {
            if (std::optional<LRESULT> answer = self->answer(window, message, wParam, lParam)) return *answer;
        }
        return standard ? standard(window, message, wParam, lParam) : 0;
    }

    // The answer to a message the tray handles; none for the standard handling.
    std::optional<LRESULT> answer(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // A registered message has a number only known at run time, in a range of its own.
        if (taskbarCreated_ != 0 && message == taskbarCreated_) {
            tell({trayEvent::taskbarCreated});
            return 0;
        }
        switch (message) {
            case WM_DESTROY:
                if (auto quit = ZARN_CALL(kUser, PostQuitMessage)) quit(0);
                return 0;
            case WM_CLOSE:
                // endLoop closes the window to end the loop; any other close is the tray's to judge.
                if (!ending_) tell({trayEvent::close});
                else if (auto destroy = ZARN_CALL(kUser, DestroyWindow)) destroy(window);
                return 0;
            case WM_QUERYENDSESSION:
                return TRUE;
            case WM_ENDSESSION:
                if (wParam) tell({trayEvent::sessionEnd});
                return 0;
            case WM_COMMAND:
                tell({trayEvent::command, LOWORD(wParam)});
                return 0;
            case WM_TIMER:
                tell({trayEvent::tick});
                return 0;
            case WM_POWERBROADCAST:
                if (wParam == PBT_APMSUSPEND) tell({trayEvent::suspend});
                else if (wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND) tell({trayEvent::resume});
                return TRUE;
            case kCallbackMessage:
                // The low 32 bits carry the mouse message.
                switch (static_cast<UINT>(lParam)) {
                    case WM_LBUTTONUP:
                    case WM_LBUTTONDBLCLK: tell({trayEvent::click}); break;
                    case WM_RBUTTONUP: tell({trayEvent::rightClick}); break;
                    default: break;
                }
                return 0;
            default:
                return std::nullopt;
        }
    }

    void tell(trayMessage message) {
        if (hear_) hear_(message);
    }

    NOTIFYICONDATAW record(std::u16string_view tip, UINT flags) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_;
        data.uID = kIconID;
        data.uFlags = flags;
        data.uCallbackMessage = kCallbackMessage;
        data.hIcon = icon_;
        copyTip({reinterpret_cast<char16_t*>(data.szTip), std::size(data.szTip)}, tip);
        return data;
    }

    static bool notify(DWORD message, NOTIFYICONDATAW data) {
        auto call = ZARN_CALL(kShell, Shell_NotifyIconW);
        return call && call(message, &data);
    }

    std::function<void(trayMessage)> hear_;    // the window thread's
    std::atomic<HWND> window_{nullptr};        // written before the window's thread answers its start
    std::atomic<HICON> icon_{nullptr};
    std::atomic<bool> ending_{false};          // endLoop has asked the window to close
    UINT taskbarCreated_ = 0;                  // the window thread's
};

}  // namespace

std::unique_ptr<traySystem> systemTray() { return std::make_unique<winTray>(); }

}  // namespace zarn
