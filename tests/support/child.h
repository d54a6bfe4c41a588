#pragma once
// A program started by a test, stopped by its process id when the test is done with it.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarn::testing {

class child {
public:
    // Starts argv[0] with the test's environment plus (or minus, for an empty value) `env`;
    // standard output and error go to `output` when given.
    child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
          const std::string& output = "");
    ~child();
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const;
    // The exit status, or nullopt when it has not ended within the limit (or died by a signal: -signal).
    std::optional<int> wait(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace zarn::testing
