#pragma once
// The ways out of the process and the signs of life that decide one of them.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "state/applog.h"

namespace zarn {

class lifecycle {
public:
    using clock = std::chrono::steady_clock;

    struct hooks {
        // The orderly steps before "выход": give the proxy back, stop the core, remove the tray.
        std::function<void()> stopServices = [] {};
        std::function<void(int)> exitProcess;  // ends the process; tests record the status instead
        std::function<clock::time_point()> now = clock::now;
        std::function<void(clock::duration)> sleep;
        // Asked after each of the window watch's sleeps: the program's never stops, a test's may.
        std::function<bool()> stopped = [] { return false; };
    };

    lifecycle(appLog& log, hooks hooks);

    // The state document was asked for: the window is alive.
    void noteUIAlive();

    // Runs the orderly steps once, logs "выход" and ends the process with status 0. Later and
    // concurrent callers wait for the first one's exit.
    void shutdown();

    // Logs the reason, shows the error box and ends the process with status 1.
    void fatal(const std::string& message, const std::function<void(const std::string&)>& showError);

    // Without a tray: ends the program once the window has been silent for more than 180 s, or
    // returns when the hooks say it has stopped.
    void runWindowWatch();

private:
    appLog& log_;
    hooks hooks_;
    std::mutex pollMutex_;  // the poll lock
    clock::time_point lastPoll_;
    std::once_flag shutdownOnce_;
};

}  // namespace zarn
