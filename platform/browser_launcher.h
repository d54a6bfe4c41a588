#pragma once
// The operating system's side of the interface window: a browser with an application mode,
// starting it, the default browser, and the error box.
#include <string>
#include <vector>

#include "base/result.h"

namespace zarn {

// The path of msedge.exe (on Linux a Chromium-family browser stands in), or empty.
std::string findEdge();

// Starts the program args[0] hidden, detached from our standard streams, and waits for nothing.
status startBrowser(const std::vector<std::string>& args);

// Hands the address to the user's default browser; a failure goes unnoticed.
void openURL(const std::string& address);

// A modal error box titled "zarn"; returns when the user has closed it.
void showErrorBox(const std::string& text);

}  // namespace zarn
