/*
 * Starts a program with posix_spawn under a merged environment, then polls for its end. Once wait
 * has collected the status, the process id is no longer used, since the system may give that
 * number to another process.
 */
#include "support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace zarn::testing {

child::child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& output) {
    // A map holds one value per name, so an entry from `env` replaces the inherited one.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto eq = text.find('=');
        if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : env) merged[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    // These pointers lead into the strings of `entries`, which must not change until the program
    // has started.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Actions run in the order added: standard error copies descriptor 1 after it has been
        // pointed at the file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    int failed = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so anything but zero means no process.
    if (failed) throw std::runtime_error("cannot start " + argv[0]);
}

child::~child() {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

void child::signal(int number) const {
    if (!reaped_) ::kill(pid_, number);
}

// An exit with 3 gives 3, and an end by SIGKILL gives -9. The status is polled before the deadline
// is looked at, so even a zero limit gets one try.
std::optional<int> child::wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace zarn::testing
