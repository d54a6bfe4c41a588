#pragma once
// Whether our own program already serves the interface: the one that answers the state document
// on the port. The running instance answers it only to processes of its own user, so an answer
// says both that it is zarn and that it is this user's, without asking who owns the listener.
#include <chrono>

namespace zarn {

struct instanceProbeLimits {
    std::chrono::milliseconds connect{400};
    // Covers an instance that has bound the port but not yet begun to serve (its tray may take
    // up to 3 s first); a listener that keeps silent longer is not ours.
    std::chrono::milliseconds answer{5000};
};

// True when the interface on 127.0.0.1:port answers GET /api/state with 200 and a state document
// of this brand. Anything else — nothing listening, no answer in time, a refusal (another user's
// instance), another program's answer — is false.
bool ownInstanceAnswers(int port, instanceProbeLimits limits = {});

}  // namespace zarn
