#pragma once
// The notification-area icon: a hidden window with its own message loop on a thread of its own,
// a tooltip that follows the connection, a left click that opens the window, a two-item menu,
// and an orderly end when Windows ends the session or asks the program to close.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/tray_system.h"
#include "state/applog.h"

namespace zarn {

// The Windows numbers the tray speaks.
namespace trayCodes {
inline constexpr std::uint32_t kNull = 0;                // WM_NULL
inline constexpr std::uint32_t kDestroy = 2;             // WM_DESTROY
inline constexpr std::uint32_t kClose = 16;              // WM_CLOSE
inline constexpr std::uint32_t kQueryEndSession = 17;    // WM_QUERYENDSESSION
inline constexpr std::uint32_t kEndSession = 22;         // WM_ENDSESSION
inline constexpr std::uint32_t kCommand = 273;           // WM_COMMAND
inline constexpr std::uint32_t kTimer = 275;             // WM_TIMER
inline constexpr std::uint32_t kLeftButtonUp = 514;      // WM_LBUTTONUP
inline constexpr std::uint32_t kLeftDoubleClick = 515;   // WM_LBUTTONDBLCLK
inline constexpr std::uint32_t kRightButtonUp = 517;     // WM_RBUTTONUP
inline constexpr std::uint32_t kPowerBroadcast = 536;    // WM_POWERBROADCAST
inline constexpr std::uint32_t kCallbackMessage = 1025;  // WM_USER + 1: what the icon sends us

// What WM_POWERBROADCAST tells.
inline constexpr std::uintptr_t kSuspend = 4;           // PBT_APMSUSPEND
inline constexpr std::uintptr_t kResumeSuspend = 7;     // PBT_APMRESUMESUSPEND: the user is back
inline constexpr std::uintptr_t kResumeAutomatic = 18;  // PBT_APMRESUMEAUTOMATIC: every resume

inline constexpr std::uint32_t kAdd = 0;     // NIM_ADD
inline constexpr std::uint32_t kModify = 1;  // NIM_MODIFY
inline constexpr std::uint32_t kDelete = 2;  // NIM_DELETE
inline constexpr std::uint32_t kMessageFlag = 1, kIconFlag = 2, kTipFlag = 4;  // NIF_MESSAGE, NIF_ICON, NIF_TIP

inline constexpr std::uintptr_t kOpenCommand = 1001;  // "Открыть окно"
inline constexpr std::uintptr_t kQuitCommand = 1002;  // "Выйти"
inline constexpr std::uint32_t kIconID = 1;
inline constexpr std::uintptr_t kTimerID = 1;
inline constexpr std::uint32_t kTimerPeriodMs = 2000;
}  // namespace trayCodes

inline constexpr std::u16string_view kTrayClassName = u"zarnTrayWindow";
// Broadcast by Explorer when it has made a new notification area, which holds none of the old icons.
inline constexpr std::u16string_view kTaskbarCreated = u"TaskbarCreated";
inline constexpr std::u16string_view kConnectedTip = u"zarn — подключено";
inline constexpr std::u16string_view kDisconnectedTip = u"zarn — не подключено";

struct trayHooks {
    std::function<bool()> coreRunning;
    std::function<void()> openWindow;
    std::function<void()> shutdown;  // the orderly shutdown; ends the process
    // After sleep or hibernation: restarts a connection that is up. Runs as a task.
    std::function<void()> resume = [] {};
    // Runs an action off the tray thread, so that the message loop goes on meanwhile.
    std::function<void(std::function<void()>)> startTask = [](std::function<void()> task) {
        std::thread(std::move(task)).detach();
    };
    std::chrono::milliseconds answerLimit{3000};
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// One resume can bring both resume messages, the second when the user touches the machine; without
// a suspend between them, a second one this soon is the same resume. Later, it is taken for a new
// one whose suspend went unannounced.
inline constexpr std::chrono::seconds kOneResume{60};

class trayIcon {
public:
    // Without a system (Linux) there is no tray: startTray answers false.
    trayIcon(traySystem* system, appLog& log, trayHooks hooks);
    // Waits for the tray thread, whose message loop must have ended (the program never gets here).
    ~trayIcon();
    trayIcon(const trayIcon&) = delete;
    trayIcon& operator=(const trayIcon&) = delete;

    // Starts the tray thread and waits up to answerLimit for the icon; true when it is up.
    bool startTray();
    // Removes the icon and ends the tray thread's loop, when startTray answered true.
    void stopTray();

    // The tray thread's parts.
    bool createTrayWindow();
    std::intptr_t trayWndProc(winHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    void showTrayMenu(winHandle window);
    void runMessageLoop();
    // A fresh record for the icon, its tooltip chosen by the connection state now.
    notifyIconData newIconData();

    winHandle window() const { return window_; }

private:
    struct answerSlot;
    void runTrayTask(answerSlot& answer);
    void updateTip();
    void addIconAgain();
    void noticePower(std::uintptr_t event);
    std::u16string_view currentTip();
    notifyIconData iconData(std::u16string_view tip);
    notifyIconData addition(std::u16string_view tip);

    traySystem* system_;
    appLog& log_;
    trayHooks hooks_;
    std::thread thread_;
    std::atomic<bool> up_{false};        // the tray-up flag
    std::atomic<bool> stopping_{false};  // stopTray has asked the window to close
    std::atomic<winHandle> window_{nullptr};
    std::atomic<winHandle> icon_{nullptr};
    std::u16string lastTip_;  // the tray thread's
    // The registered number of kTaskbarCreated once the icon is in the tray; 0 before. The tray thread's.
    std::uint32_t taskbarCreated_ = 0;
    // The last resume acted on, while no suspend has come since. The tray thread's.
    std::optional<std::chrono::steady_clock::time_point> lastResume_;
};

// Copies the tooltip with its terminating zero, cut to 127 units.
void copyTip(notifyIconData& data, std::u16string_view tip);

}  // namespace zarn
