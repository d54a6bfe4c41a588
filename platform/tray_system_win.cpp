#include <windows.h>
#include <shellapi.h>

#include <bit>
#include <cstddef>

#include "platform/system_library_win.h"
#include "platform/tray_system.h"

namespace zarn {

namespace {

static_assert(sizeof(notifyIconData) == sizeof(NOTIFYICONDATAW));
static_assert(offsetof(notifyIconData, Wnd) == offsetof(NOTIFYICONDATAW, hWnd));
static_assert(offsetof(notifyIconData, CallbackMessage) == offsetof(NOTIFYICONDATAW, uCallbackMessage));
static_assert(offsetof(notifyIconData, Icon) == offsetof(NOTIFYICONDATAW, hIcon));
static_assert(offsetof(notifyIconData, Tip) == offsetof(NOTIFYICONDATAW, szTip));
static_assert(offsetof(notifyIconData, Info) == offsetof(NOTIFYICONDATAW, szInfo));
static_assert(offsetof(notifyIconData, InfoTitle) == offsetof(NOTIFYICONDATAW, szInfoTitle));
static_assert(offsetof(notifyIconData, GuidItem) == offsetof(NOTIFYICONDATAW, guidItem));
static_assert(offsetof(notifyIconData, BalloonIcon) == offsetof(NOTIFYICONDATAW, hBalloonIcon));
static_assert(sizeof(wndClassEx) == sizeof(WNDCLASSEXW));
static_assert(offsetof(wndClassEx, WndProc) == offsetof(WNDCLASSEXW, lpfnWndProc));
static_assert(offsetof(wndClassEx, Instance) == offsetof(WNDCLASSEXW, hInstance));
static_assert(offsetof(wndClassEx, ClassName) == offsetof(WNDCLASSEXW, lpszClassName));
static_assert(offsetof(wndClassEx, IconSm) == offsetof(WNDCLASSEXW, hIconSm));
static_assert(sizeof(msg) == sizeof(MSG));
static_assert(offsetof(msg, WParam) == offsetof(MSG, wParam));
static_assert(offsetof(msg, Time) == offsetof(MSG, time));
static_assert(offsetof(msg, Pt) == offsetof(MSG, pt));
static_assert(sizeof(point) == sizeof(POINT));
static_assert(sizeof(char16_t) == sizeof(wchar_t));

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// The function of a system library, looked up at the method's first call.
#define ZARN_LOOKUP(library, name) static const auto call = systemFunction<decltype(&::name)>(library, #name)

constexpr const wchar_t* kKernel = L"kernel32.dll";
constexpr const wchar_t* kUser = L"user32.dll";
constexpr const wchar_t* kShell = L"shell32.dll";

class winTray final : public traySystem {
public:
    winHandle getModuleHandle() override {
        ZARN_LOOKUP(kKernel, GetModuleHandleW);
        return call ? call(nullptr) : nullptr;
    }

    std::uint16_t registerClassEx(const wndClassEx& windowClass) override {
        ZARN_LOOKUP(kUser, RegisterClassExW);
        auto native = std::bit_cast<WNDCLASSEXW>(windowClass);
        return call ? call(&native) : 0;
    }

    winHandle createWindowEx(std::uint32_t exStyle, const char16_t* className, const char16_t* title,
                             std::uint32_t style, int x, int y, int width, int height, winHandle parent,
                             winHandle menu, winHandle instance, void* param) override {
        ZARN_LOOKUP(kUser, CreateWindowExW);
        if (!call) return nullptr;
        return call(exStyle, wide(className), wide(title), style, x, y, width, height, static_cast<HWND>(parent),
                    static_cast<HMENU>(menu), static_cast<HINSTANCE>(instance), param);
    }

    std::intptr_t defWindowProc(winHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) override {
        ZARN_LOOKUP(kUser, DefWindowProcW);
        return call ? call(static_cast<HWND>(window), message, wParam, lParam) : 0;
    }

    bool destroyWindow(winHandle window) override {
        ZARN_LOOKUP(kUser, DestroyWindow);
        return call && call(static_cast<HWND>(window));
    }

    int getMessage(msg& message, winHandle window, std::uint32_t first, std::uint32_t last) override {
        ZARN_LOOKUP(kUser, GetMessageW);
        if (!call) return -1;
        MSG native{};
        BOOL got = call(&native, static_cast<HWND>(window), first, last);
        message = std::bit_cast<msg>(native);
        return got;
    }

    bool translateMessage(const msg& message) override {
        ZARN_LOOKUP(kUser, TranslateMessage);
        auto native = std::bit_cast<MSG>(message);
        return call && call(&native);
    }

    std::intptr_t dispatchMessage(const msg& message) override {
        ZARN_LOOKUP(kUser, DispatchMessageW);
        auto native = std::bit_cast<MSG>(message);
        return call ? call(&native) : 0;
    }

    void postQuitMessage(int exitCode) override {
        ZARN_LOOKUP(kUser, PostQuitMessage);
        if (call) call(exitCode);
    }

    bool postMessage(winHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        ZARN_LOOKUP(kUser, PostMessageW);
        return call && call(static_cast<HWND>(window), message, wParam, lParam);
    }

    winHandle createPopupMenu() override {
        ZARN_LOOKUP(kUser, CreatePopupMenu);
        return call ? call() : nullptr;
    }

    bool appendMenu(winHandle menu, std::uint32_t flags, std::uintptr_t id, const char16_t* text) override {
        ZARN_LOOKUP(kUser, AppendMenuW);
        return call && call(static_cast<HMENU>(menu), flags, id, wide(text));
    }

    bool destroyMenu(winHandle menu) override {
        ZARN_LOOKUP(kUser, DestroyMenu);
        return call && call(static_cast<HMENU>(menu));
    }

    bool trackPopupMenu(winHandle menu, std::uint32_t flags, int x, int y, int reserved, winHandle owner,
                        const void* rect) override {
        ZARN_LOOKUP(kUser, TrackPopupMenu);
        return call && call(static_cast<HMENU>(menu), flags, x, y, reserved, static_cast<HWND>(owner),
                            static_cast<const RECT*>(rect));
    }

    bool setForegroundWindow(winHandle window) override {
        ZARN_LOOKUP(kUser, SetForegroundWindow);
        return call && call(static_cast<HWND>(window));
    }

    bool getCursorPos(point& where) override {
        ZARN_LOOKUP(kUser, GetCursorPos);
        POINT native{};
        if (!call || !call(&native)) return false;
        where = {native.x, native.y};
        return true;
    }

    std::uintptr_t setTimer(winHandle window, std::uintptr_t id, std::uint32_t periodMs) override {
        ZARN_LOOKUP(kUser, SetTimer);
        return call ? call(static_cast<HWND>(window), id, periodMs, nullptr) : 0;
    }

    winHandle loadCursor(winHandle instance, std::uintptr_t resource) override {
        ZARN_LOOKUP(kUser, LoadCursorW);
        return call ? call(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(resource)) : nullptr;
    }

    std::uint32_t registerWindowMessage(const char16_t* name) override {
        ZARN_LOOKUP(kUser, RegisterWindowMessageW);
        return call ? call(wide(name)) : 0;
    }

    bool shellNotifyIcon(std::uint32_t message, const notifyIconData& data) override {
        ZARN_LOOKUP(kShell, Shell_NotifyIconW);
        auto native = std::bit_cast<NOTIFYICONDATAW>(data);
        return call && call(message, &native);
    }

    winHandle extractIcon(winHandle instance, const std::filesystem::path& file, std::uint32_t index) override {
        ZARN_LOOKUP(kShell, ExtractIconW);
        return call ? call(static_cast<HINSTANCE>(instance), file.c_str(), index) : nullptr;
    }
};

}  // namespace

std::unique_ptr<traySystem> systemTray() { return std::make_unique<winTray>(); }

}  // namespace zarn
