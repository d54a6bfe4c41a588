#pragma once
// The local provider (provider/provider.py) as whole-program tests meet it: the account backend,
// the subscription and real proxy servers on the backend address built into the program, with
// its state in a sandbox. Ended by its process id, and its servers with it.
#include <memory>
#include <string>

#include "base/json_text.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace zarn::testing {

class localProvider {
public:
    explicit localProvider(const sandbox& box);
    ~localProvider();
    localProvider(const localProvider&) = delete;
    localProvider& operator=(const localProvider&) = delete;

    // Answering, with its servers listening, within the start-up limit.
    bool ready();
    std::string output() const;

    // Its command line, as a person or a script uses it; true when the command succeeded.
    bool approve(const std::string& code) const;
    bool link(const std::string& deviceID) const;
    bool set(const std::string& setting) const;  // "backend=error", "subscription_delay=5"

    // Pending codes, linked devices, servers and request counts (see provider.py status).
    orderedJSON status() const;
    int called(const std::string& path) const;  // a backend path such as "/api/v1/start", or "/sub"
    orderedJSON server(const std::string& slug) const;
    // The server's record of the destinations it carried traffic to.
    std::string serverLog(const std::string& slug) const;

private:
    bool command(std::vector<std::string> arguments) const;

    const sandbox& box_;
    int port_;
    std::unique_ptr<childProcess> process_;
};

}  // namespace zarn::testing
