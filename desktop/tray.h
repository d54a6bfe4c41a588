#pragma once
// The notification-area icon: a hidden window with its own loop on a thread of its own, a tooltip
// that follows the connection, a left click that opens the window, a two-item menu, a fresh
// connection after sleep, and an orderly end when Windows ends the session or asks the program
// to close. What each event does is decided here; the window itself is the platform's.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/timings.h"
#include "platform/tray_system.h"
#include "state/applog.h"

namespace zarn {

inline constexpr std::uint32_t kOpenCommand = 1001;  // "Открыть окно"
inline constexpr std::uint32_t kQuitCommand = 1002;  // "Выйти"
inline constexpr std::u16string_view kConnectedTip = u"zarn — подключено";
inline constexpr std::u16string_view kDisconnectedTip = u"zarn — не подключено";

struct trayHooks {
    std::function<bool()> coreRunning;
    std::function<void()> openWindow;
    std::function<void()> shutdown;  // the orderly shutdown; ends the process
    // After sleep or hibernation: restarts a connection that is up. Runs as a task.
    std::function<void()> resume = [] {};
    // Runs an action off the tray thread, so that the loop goes on meanwhile.
    std::function<void(std::function<void()>)> startTask = [](std::function<void()> task) {
        std::thread(std::move(task)).detach();
    };
    std::chrono::milliseconds answerLimit = kTrayStartLimit;
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class trayIcon {
public:
    // Without a system (Linux) there is no tray: startTray answers false.
    trayIcon(traySystem* system, appLog& log, trayHooks hooks);
    // Waits for the tray thread, whose loop must have ended (the program never gets here).
    ~trayIcon();
    trayIcon(const trayIcon&) = delete;
    trayIcon& operator=(const trayIcon&) = delete;

    // Starts the tray thread and waits up to answerLimit for the icon; true when it is up.
    bool startTray();
    // Removes the icon and ends the tray thread's loop, when startTray answered true.
    void stopTray();

    // The tray thread's first step: the window made and the icon added; each failure logged.
    bool createTrayWindow();

private:
    struct answerSlot;
    void runTrayTask(answerSlot& answer);
    void hear(trayMessage message);
    void choose(std::uint32_t command);
    void showTrayMenu();
    void updateTip();
    void addIconAgain();
    void noticeResume();
    std::u16string_view currentTip();

    traySystem* system_;
    appLog& log_;
    trayHooks hooks_;
    std::thread thread_;
    std::atomic<bool> up_{false};        // the tray-up flag
    std::atomic<bool> stopping_{false};  // stopTray has removed the icon for good
    // The rest is the tray thread's.
    bool windowMade_ = false;
    bool iconAdded_ = false;  // once added; until then the window only hears the session end
    std::u16string lastTip_;
    // The last resume acted on, while no suspend has come since.
    std::optional<std::chrono::steady_clock::time_point> lastResume_;
};

}  // namespace zarn
