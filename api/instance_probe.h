#pragma once
// Whether our own program already serves the interface: the listener on the port must belong to
// this user, and it must answer us the state document of this brand. Another user's listener is
// never opened, whatever it answers: its page would show that user's join code.
#include <chrono>
#include <cstddef>

#include "base/timings.h"

namespace zarn {

struct instanceProbeLimits {
    std::chrono::milliseconds connect = kInstanceConnectLimit;
    // For the whole probe, connecting included. Covers an instance that has bound the port but
    // not yet begun to serve (its tray may take up to 3 s first); a listener slower than that is
    // not ours.
    std::chrono::milliseconds whole = kInstanceProbeLimit;
    std::size_t headBytes = 16 * 1024;
    // A state document is a few hundred KiB even with thousands of servers.
    std::size_t bodyBytes = 4 * 1024 * 1024;
};

// True when a listener of this user on 127.0.0.1:port answers GET /api/state with 200 and a
// state document of this brand, all within the limits. Anything else — nothing listening, another
// user's listener, no whole answer in time, an answer too large, another program's answer — is
// false.
bool ownInstanceAnswers(int port, instanceProbeLimits limits = {});

}  // namespace zarn
