#pragma once

namespace zarn {

// Puts the icon into the notification area; false when it could not be created in time.
bool startTray();
void stopTray();

}  // namespace zarn
