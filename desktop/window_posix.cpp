// The interface window on Linux: a Chromium-family browser in app mode, else xdg-open.
// ZARN_BROWSER, when set, names the command that opens the address instead ("" disables it);
// tests use it to keep browsers out of the way.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "desktop/window.h"
#include "platform/environment.h"
#include "state/data_dir.h"

extern char** environ;

namespace zarn {

namespace {

std::string findInPath(const std::string& name) {
    std::string path = getEnv("PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string candidate = path.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// Starts the program without waiting for it; a thread reaps it so that no zombie stays.
bool startDetached(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return true;
}

}  // namespace

void openWindow(appLog& log) {
    std::string address = interfaceAddress();
    if (const char* chosen = std::getenv("ZARN_BROWSER")) {
        std::string command = *chosen ? findInPath(chosen) : "";
        if (*chosen) startDetached({command.empty() ? chosen : command, address});
        return;
    }
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "microsoft-edge"}) {
        std::string browser = findInPath(name);
        if (browser.empty()) continue;
        std::string profile = pathToUtf8(windowProfileDir());
        if (startDetached({browser, "--app=" + address, "--window-size=1060,720", "--user-data-dir=" + profile,
                           "--no-first-run", "--no-default-browser-check"}))
            return;
        log.logf("Edge не запустился: %v", "не удалось запустить " + browser);
        break;
    }
    std::string opener = findInPath("xdg-open");
    if (!opener.empty()) startDetached({opener, address});
}

void showError(const std::string& message) {
    std::fprintf(stderr, "zarn: %s\n", trimSpace(message).c_str());
}

}  // namespace zarn
