#pragma once
// Drops a connection whose core still runs but no longer answers on its HTTP port.
#include <chrono>
#include <cstdint>
#include <functional>

#include "base/timings.h"
#include "core/supervisor.h"
#include "state/applog.h"
#include "state/interface_state.h"

namespace zarn {

struct watchdogSettings {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<bool()> probe;  // the core's HTTP port accepts a connection
    std::chrono::milliseconds period = kWatchdogPeriod;
    // Asked after each sleep: the program's watchdog never stops, a test's does.
    std::function<bool()> stopped = [] { return false; };
};

// Failed probes in a row, of one core: a core started meanwhile begins from none.
struct watchdogCount {
    std::uint64_t core = 0;  // coreSupervisor::runningCore()
    int failures = 0;
};

// A pass after each period's sleep, until the settings say it has stopped.
void runWatchdog(coreSupervisor& core, appLog& log, interfaceState& ui, watchdogSettings settings);

// One pass after the sleep; exposed for tests.
void watchdogPass(coreSupervisor& core, appLog& log, interfaceState& ui, const watchdogSettings& settings,
                  watchdogCount& count);

}  // namespace zarn
