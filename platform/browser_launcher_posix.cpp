// On Linux: a Chromium-family browser in app mode, else xdg-open. ZARN_BROWSER, when set, names
// the command that opens the address instead ("" disables it); tests use it to keep browsers out
// of the way.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/browser_launcher.h"
#include "platform/environment.h"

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

}  // namespace

std::string findEdge() {
    if (std::getenv("ZARN_BROWSER")) return "";
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "microsoft-edge"})
        if (std::string browser = findInPath(name); !browser.empty()) return browser;
    return "";
}

// A thread reaps the program so that no zombie stays.
status startBrowser(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return fail("не удалось запустить " + args[0]);
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
}

void openURL(const std::string& address) {
    if (const char* chosen = std::getenv("ZARN_BROWSER")) {
        std::string command = *chosen ? findInPath(chosen) : "";
        if (*chosen) (void)startBrowser({command.empty() ? chosen : command, address});
        return;
    }
    if (std::string opener = findInPath("xdg-open"); !opener.empty()) (void)startBrowser({opener, address});
}

void showErrorBox(const std::string& text) { std::fprintf(stderr, "zarn: %s\n", text.c_str()); }

}  // namespace zarn
