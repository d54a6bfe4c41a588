#pragma once
// The program's durations and counts, in one place: where one bounds another, a static_assert
// below says so, so that a change to one figure that breaks another fails the build.
#include <chrono>

namespace zarn {

// The core: started, polled on its HTTP port until it answers.
inline constexpr std::chrono::milliseconds kCoreReadyLimit{6000};
inline constexpr std::chrono::milliseconds kCoreReadyPoll{150};  // between two polls
inline constexpr std::chrono::milliseconds kCoreReadyConnectLimit{300};  // one poll's connection

// The watchdog: the core's HTTP port probed once a period; dropped at the count of failures in a row.
inline constexpr std::chrono::milliseconds kWatchdogPeriod{5000};
inline constexpr std::chrono::milliseconds kWatchdogProbeLimit{1000};
inline constexpr int kWatchdogFailures = 3;

// The failures in a row that drop a core span (count - 1) periods from the first: longer than the
// core's start-up wait, or the watchdog could drop a core that is still starting. A core that a
// start registers is probed from then on, while its readiness wait may still be under way.
static_assert((kWatchdogFailures - 1) * kWatchdogPeriod > kCoreReadyLimit,
              "the watchdog's failed probes must outlast the core's start-up wait");
static_assert(kWatchdogProbeLimit < kWatchdogPeriod, "a probe ends before the next is due");
static_assert(kCoreReadyConnectLimit + kCoreReadyPoll < kCoreReadyLimit, "the readiness wait polls more than once");

// Start-up and the second start.
inline constexpr std::chrono::milliseconds kInstanceConnectLimit{400};  // connecting to a running instance
inline constexpr std::chrono::milliseconds kInstanceProbeLimit{5000};  // its whole answer
inline constexpr std::chrono::milliseconds kWindowDelay{300};  // from serving to opening the window
inline constexpr std::chrono::milliseconds kQuitDelay{300};  // from /api/quit's answer to shutdown

static_assert(kInstanceConnectLimit < kInstanceProbeLimit, "connecting is part of the probe");

// The tray: made within its limit, else the window watch stands in; its tooltip follows the
// connection.
inline constexpr std::chrono::milliseconds kTrayStartLimit{3000};
inline constexpr std::chrono::milliseconds kTrayTipPeriod{2000};
// One resume can bring both resume messages, the second when the user touches the machine; without
// a suspend between them, a second one this soon is the same resume. Later, it is taken for a new
// one whose suspend went unannounced.
inline constexpr std::chrono::seconds kOneResume{60};

// The window watch, without a tray: the program ends once the window has been silent this long.
inline constexpr std::chrono::seconds kWindowWatchPeriod{15};
inline constexpr std::chrono::seconds kWindowSilenceLimit{180};

// The page polls once a second; a watch that looked less often than the limit could never tell.
static_assert(kWindowWatchPeriod < kWindowSilenceLimit, "the watch looks more often than the limit");

}  // namespace zarn
