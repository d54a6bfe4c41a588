#pragma once

namespace zarn {

// Subscribes to the interrupt and termination signals (on Windows the console's Ctrl+C,
// Ctrl+Break, close, log-off and shut-down events).
void subscribeSignals();

// Blocks until the first subscribed signal arrives.
void waitForSignal();

}  // namespace zarn
