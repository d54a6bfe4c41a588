/*
 * Opens the interface window: the browser that findEdge names starts in app mode on the local
 * address, and the default browser takes over when none is found or the start fails.
 */
#include "desktop/window.h"

#include "base/constants.h"
#include "base/format.h"
#include "base/paths.h"
#include "platform/browser_launcher.h"
#include "state/data_dir.h"

namespace zarn {

std::string interfaceAddress() { return format("http://%s:%d/", kLoopback, kInterfacePort); }

void openWindow(appLog& log) {
    std::string address = interfaceAddress();
    if (std::string edge = findEdge(); !edge.empty()) {
        // With a profile directory of its own the window does not get handed to a browser already
        // running.
        std::string profile = pathToUtf8(windowProfileDir());
        status started = startBrowser({edge, "--app=" + address, "--window-size=1060,720", "--user-data-dir=" + profile,
                                       "--no-first-run", "--no-default-browser-check"});
        if (started) return;
        log.logf("Edge не запустился: %v", started.error());
    }
    openURL(address);
}

void showError(const std::string& message) { showErrorBox(trimSpace(message)); }

}  // namespace zarn
