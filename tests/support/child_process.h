#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zarn::testing {

// A program started by a test, killed by its process id when the test ends, so that a failing
// test leaves nothing running.
class childProcess {
public:
    struct options {
        std::vector<std::string> env;            // "NAME=value" added to the test's environment
        std::filesystem::path workingDir;        // empty: the test's own
        std::filesystem::path output;            // standard output and error; empty: /dev/null
    };

    childProcess(const std::vector<std::string>& argv, const options& opts);
    ~childProcess();
    childProcess(const childProcess&) = delete;
    childProcess& operator=(const childProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The exit status once the process has ended by itself; nullopt while it runs.
    std::optional<int> exited();
    // Blocks until the process ends; its exit status, or 128 + the signal that ended it.
    int wait();
    // The exit status once it has ended within the limit; nullopt while it still runs.
    std::optional<int> waitFor(std::chrono::milliseconds limit);
    void signal(int number);
    void kill();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a program to its end; its exit status and everything it printed.
struct finished {
    int status;
    std::string output;
};
finished runToEnd(const std::vector<std::string>& argv, const childProcess::options& opts);

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();
// Whether a TCP connection to 127.0.0.1:port opens.
bool loopbackConnects(int port);

}  // namespace zarn::testing
