#pragma once
// The interface window and the error box.
#include <string>

#include "state/applog.h"

namespace zarn {

// Starts a browser window on the interface (an app-mode window when such a browser is found,
// else the default browser) and returns without waiting for it.
void openWindow(appLog& log);

// A modal error box; returns when the user has closed it.
void showError(const std::string& message);

// "http://127.0.0.1:48713/"
std::string interfaceAddress();

}  // namespace zarn
