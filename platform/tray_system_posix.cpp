#include "platform/tray_system.h"

namespace zarn {

// Linux keeps no notification-area icon: the program ends after its window instead.
std::unique_ptr<traySystem> systemTray() { return nullptr; }

}  // namespace zarn
