#include "app/lifecycle.h"

#include <thread>

#include "base/timings.h"

namespace zarn {

lifecycle::lifecycle(appLog& log, hooks hooks) : log_(log), hooks_(std::move(hooks)), lastPoll_(hooks_.now()) {}

void lifecycle::noteUIAlive() {
    clock::time_point now = hooks_.now();
    std::lock_guard lock(pollMutex_);
    lastPoll_ = now;
}

void lifecycle::shutdown() {
    // call_once blocks concurrent callers until the first has finished; in the program the
    // first one never finishes, as it ends the process.
    std::call_once(shutdownOnce_, [this] {
        hooks_.stopServices();
        log_.logf("выход");
        hooks_.exitProcess(0);
    });
}

void lifecycle::fatal(const std::string& message, const std::function<void(const std::string&)>& showError) {
    log_.logf("остановка: %s", message);
    showError(message);
    hooks_.exitProcess(1);
}

void lifecycle::runWindowWatch() {
    for (;;) {
        hooks_.sleep(kWindowWatchPeriod);
        if (hooks_.stopped()) return;
        clock::time_point now = hooks_.now();
        clock::duration silence;
        {
            std::lock_guard lock(pollMutex_);
            silence = now - lastPoll_;
        }
        if (silence <= kWindowSilenceLimit) continue;
        auto rounded = std::chrono::round<std::chrono::seconds>(silence);
        log_.logf("окно молчит %s, выхожу", durationText(rounded));
        shutdown();
        return;  // reached only when exitProcess returns, as in tests
    }
}

}  // namespace zarn
