#pragma once
// The notification-area icon as the tray uses it: a hidden window on the calling thread, the
// program's icon with a tooltip, a menu at the cursor, and a loop that hands on what the window
// hears. The window class, the notification calls, the messages and their answers stay inside.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace zarn {

enum class trayEvent {
    click,           // a left click or double click on the icon
    rightClick,      // a right click on the icon
    command,         // a menu item's command, chosen or sent
    taskbarCreated,  // Explorer made a new notification area, which holds none of the old icons
    tick,            // the tooltip timer
    suspend,         // the computer goes to sleep or hibernation
    resume,          // the computer is back from either
    sessionEnd,      // the session ends: the process may be ended as soon as this is handled
    close,           // asked to close from outside (taskkill without /f, the installer)
};

struct trayMessage {
    trayEvent event;
    std::uint32_t command = 0;  // of a command
};

struct trayMenuItem {
    std::uint32_t command;
    std::u16string_view text;
};

enum class trayFailure { classRefused, windowRefused };

class traySystem {
public:
    virtual ~traySystem() = default;
    // Makes the hidden window on the calling thread, which then runs the loop; from now on the
    // window's messages reach hear on that thread, a tick every tickPeriod.
    virtual std::optional<trayFailure> makeWindow(std::function<void(trayMessage)> hear,
                                                  std::chrono::milliseconds tickPeriod) = 0;
    // The icon with the program's image where it has one; false when the notification area refuses.
    virtual bool addIcon(std::u16string_view tip) = 0;
    virtual bool changeTip(std::u16string_view tip) = 0;
    virtual void removeIcon() = 0;  // from any thread
    // At the cursor, on the window's thread, until the user chooses or clicks elsewhere: the chosen
    // command, 0 for none.
    virtual std::uint32_t showMenu(std::span<const trayMenuItem> items) = 0;
    // Returns when the window is gone (after endLoop) or the loop fails.
    virtual void runLoop() = 0;
    virtual void endLoop() = 0;  // from any thread
};

// The system's notification area, or none where the platform keeps no tray (Linux).
std::unique_ptr<traySystem> systemTray();

// Copies the tooltip into a record's room with its terminating zero, cut to fit.
void copyTip(std::span<char16_t> room, std::u16string_view tip);

}  // namespace zarn
