// No notification-area icon is built yet on either platform; start-up then closes the
// program after the window, through the window watch.
#include "desktop/tray.h"

namespace zarn {

bool startTray() { return false; }
void stopTray() {}

}  // namespace zarn
