#include "core/watchdog.h"

#include "base/constants.h"

namespace zarn {

void watchdogPass(coreSupervisor& core, appLog& log, interfaceState& ui, const watchdogSettings& settings, int& failures) {
    if (!core.coreRunning()) {
        failures = 0;
        return;
    }
    if (settings.probe()) {
        failures = 0;
        return;
    }
    if (++failures < 3) return;
    log.logf("ядро не отвечает на %s — снимаю соединение", localAddr(kHttpProxyPort));
    core.stopCore();
    if (status s = settings.disableProxy(); !s) log.logf("прокси не выключился: %v", s.error());
    ui.setNotice("Соединение потеряно: ядро перестало отвечать");
    failures = 0;
}

void runWatchdog(coreSupervisor& core, appLog& log, interfaceState& ui, watchdogSettings settings) {
    int failures = 0;
    for (;;) {
        settings.sleep(settings.period);
        watchdogPass(core, log, ui, settings, failures);
    }
}

}  // namespace zarn
