#include "core/watchdog.h"

#include "base/constants.h"

namespace zarn {

void watchdogPass(coreSupervisor& core, appLog& log, interfaceState& ui, const watchdogSettings& settings,
                  watchdogCount& count) {
    std::uint64_t running = core.runningCore();
    if (running != count.core) count = {running, 0};
    if (running == 0 || settings.probe()) {
        count.failures = 0;
        return;
    }
    if (++count.failures < kWatchdogFailures) return;
    count.failures = 0;
    // Only the core that failed is dropped, with the proxy: one that a connect or a restart put
    // in its place meanwhile stays.
    if (!core.dropCore(running)) return;
    log.logf("ядро не отвечает на %s — снимаю соединение", localAddr(kHttpProxyPort));
    ui.setNotice("Соединение потеряно: ядро перестало отвечать");
}

void runWatchdog(coreSupervisor& core, appLog& log, interfaceState& ui, watchdogSettings settings) {
    watchdogCount count;
    for (;;) {
        settings.sleep(settings.period);
        if (settings.stopped()) return;
        watchdogPass(core, log, ui, settings, count);
    }
}

}  // namespace zarn
