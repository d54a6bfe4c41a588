#pragma once
// The Windows calls behind the notification-area icon: one method per function of kernel32,
// user32 and shell32 that the tray uses, so that its logic runs against a fake elsewhere.
// The records are our own copies of the published Windows structures (64-bit layout); the
// Windows implementation checks them against the system headers.
#include <cstdint>
#include <filesystem>
#include <memory>

namespace zarn {

using winHandle = void*;  // HWND, HICON, HMENU, HCURSOR, HINSTANCE
// The standard window procedure: window, message, two pointer-sized parameters, pointer-sized answer.
using windowProcedure = std::intptr_t (*)(winHandle, std::uint32_t, std::uintptr_t, std::intptr_t);

struct point {
    std::int32_t X = 0;
    std::int32_t Y = 0;
};

// NOTIFYICONDATAW, the full current layout.
struct notifyIconData {
    std::uint32_t Size = 0;
    winHandle Wnd = nullptr;
    std::uint32_t ID = 0;
    std::uint32_t Flags = 0;
    std::uint32_t CallbackMessage = 0;
    winHandle Icon = nullptr;
    char16_t Tip[128] = {};
    std::uint32_t State = 0;
    std::uint32_t StateMask = 0;
    char16_t Info[256] = {};
    std::uint32_t TimeoutVersion = 0;
    char16_t InfoTitle[64] = {};
    std::uint32_t InfoFlags = 0;
    unsigned char GuidItem[16] = {};
    winHandle BalloonIcon = nullptr;
};

// WNDCLASSEXW
struct wndClassEx {
    std::uint32_t Size = 0;
    std::uint32_t Style = 0;
    windowProcedure WndProc = nullptr;
    std::int32_t ClsExtra = 0;
    std::int32_t WndExtra = 0;
    winHandle Instance = nullptr;
    winHandle Icon = nullptr;
    winHandle Cursor = nullptr;
    winHandle Background = nullptr;
    const char16_t* MenuName = nullptr;
    const char16_t* ClassName = nullptr;
    winHandle IconSm = nullptr;
};

// MSG
struct msg {
    winHandle Wnd = nullptr;
    std::uint32_t Message = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::uint32_t Time = 0;
    point Pt;
    std::uint32_t Private = 0;
};

static_assert(sizeof(void*) == 8, "the records follow the 64-bit layout");
static_assert(sizeof(notifyIconData) == 976);
static_assert(sizeof(wndClassEx) == 80);

// Each library is loaded from the system folder, by name, at the first call of one of its functions.
class traySystem {
public:
    virtual ~traySystem() = default;

    // kernel32
    virtual winHandle getModuleHandle() = 0;  // of the program itself

    // user32
    virtual std::uint16_t registerClassEx(const wndClassEx& windowClass) = 0;
    virtual winHandle createWindowEx(std::uint32_t exStyle, const char16_t* className, const char16_t* title,
                                     std::uint32_t style, int x, int y, int width, int height, winHandle parent,
                                     winHandle menu, winHandle instance, void* param) = 0;
    virtual std::intptr_t defWindowProc(winHandle window, std::uint32_t message, std::uintptr_t wParam,
                                        std::intptr_t lParam) = 0;
    virtual bool destroyWindow(winHandle window) = 0;
    virtual int getMessage(msg& message, winHandle window, std::uint32_t first, std::uint32_t last) = 0;
    virtual bool translateMessage(const msg& message) = 0;
    virtual std::intptr_t dispatchMessage(const msg& message) = 0;
    virtual void postQuitMessage(int exitCode) = 0;
    virtual bool postMessage(winHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    virtual winHandle createPopupMenu() = 0;
    virtual bool appendMenu(winHandle menu, std::uint32_t flags, std::uintptr_t id, const char16_t* text) = 0;
    virtual bool destroyMenu(winHandle menu) = 0;
    virtual bool trackPopupMenu(winHandle menu, std::uint32_t flags, int x, int y, int reserved, winHandle owner,
                                const void* rect) = 0;
    virtual bool setForegroundWindow(winHandle window) = 0;
    virtual bool getCursorPos(point& where) = 0;
    virtual std::uintptr_t setTimer(winHandle window, std::uintptr_t id, std::uint32_t periodMs) = 0;
    virtual winHandle loadCursor(winHandle instance, std::uintptr_t resource) = 0;
    virtual std::uint32_t registerWindowMessage(const char16_t* name) = 0;  // 0 on failure

    // shell32
    virtual bool shellNotifyIcon(std::uint32_t message, const notifyIconData& data) = 0;
    virtual winHandle extractIcon(winHandle instance, const std::filesystem::path& file, std::uint32_t index) = 0;
};

// The system's notification area, or none where the platform keeps no tray (Linux).
std::unique_ptr<traySystem> systemTray();

}  // namespace zarn
