#pragma once
// Drops a connection whose core still runs but no longer answers on its HTTP port.
#include <chrono>
#include <functional>

#include "core/supervisor.h"
#include "state/applog.h"
#include "state/interface_state.h"

namespace zarn {

struct watchdogSettings {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<bool()> probe;  // the core's HTTP port accepts a connection
    std::function<status()> disableProxy;
    std::chrono::milliseconds period{5000};
};

// Never returns; runs for the life of the program.
[[noreturn]] void runWatchdog(coreSupervisor& core, appLog& log, interfaceState& ui, watchdogSettings settings);

// One pass after the sleep, with the count of failed probes in a row; exposed for tests.
void watchdogPass(coreSupervisor& core, appLog& log, interfaceState& ui, const watchdogSettings& settings, int& failures);

}  // namespace zarn
