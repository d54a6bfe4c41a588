/*
 * Runs programs for the tests and finds or probes loopback ports. A childProcess collects its
 * program's end once: exited polls for it, wait blocks for it, and both store the decoded status.
 * The other methods and the destructor go through these two, so a process id already collected is
 * not signalled again. A failed start leaves the id at -1, which is checked before any system call
 * uses it.
 */
#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/sandbox.h"

extern char** environ;

namespace zarn::testing {

namespace {

// An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
int decode(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

class fileActions {
public:
    fileActions() { posix_spawn_file_actions_init(&actions_); }
    ~fileActions() { posix_spawn_file_actions_destroy(&actions_); }
    fileActions(const fileActions&) = delete;
    fileActions& operator=(const fileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class socketHandle {
public:
    // Close-on-exec keeps programs started meanwhile from inheriting the socket and holding its
    // port.
    socketHandle() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~socketHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    socketHandle(const socketHandle&) = delete;
    socketHandle& operator=(const socketHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

childProcess::childProcess(const std::vector<std::string>& argv, const options& opts) {
    // The first entry of a name wins in getenv: an inherited entry that the test sets goes.
    auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& set : opts.env) replaced |= name(set) == name(entry);
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), opts.env.begin(), opts.env.end());
    // Both arrays borrow the text of `argv` and `env`, so neither may change before the spawn.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    fileActions actions;
    std::string output = opts.output.empty() ? "/dev/null" : opts.output.string();
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
    // Added last, as actions run in order: a relative output path is opened from the test's own
    // folder before the program moves to its working folder.
    if (!opts.workingDir.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), opts.workingDir.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), envp.data()) == 0) pid_ = pid;
}

childProcess::~childProcess() { kill(); }

std::optional<int> childProcess::exited() {
    if (status_ || pid_ <= 0) return status_;
    int raw = 0;
    // With WNOHANG the call returns 0 while the program runs, and the status stays unset.
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) status_ = decode(raw);
    return status_;
}

int childProcess::wait() {
    if (!status_ && pid_ > 0) {
        int raw = 0;
        // A signal handled by the test can interrupt the wait, which is then simply taken up
        // again.
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {}
        status_ = decode(raw);
    }
    return status_.value_or(-1);
}

std::optional<int> childProcess::waitFor(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One more look catches a program that ended during the last sleep.
    return exited();
}

void childProcess::signal(int number) {
    // exited comes first so that a program already gone is collected rather than signalled.
    if (pid_ > 0 && !exited()) ::kill(pid_, number);
}

void childProcess::kill() {
    if (pid_ <= 0 || exited()) return;
    ::kill(pid_, SIGKILL);
    // Collecting the killed program leaves no zombie and records its status for later calls.
    wait();
}

finished runToEnd(const std::vector<std::string>& argv, const childProcess::options& opts) {
    // Declared before the child, the sandbox is destroyed after it, so the output file outlives
    // the program writing it.
    sandbox box;
    childProcess::options withOutput = opts;
    withOutput.output = box / "output";
    childProcess child(argv, withOutput);
    int status = child.started() ? child.wait() : -1;
    return {status, box.read("output")};
}

int freeLoopbackPort() {
    socketHandle s;
    // Port 0 asks the system to choose a free port, which getsockname then reports. The socket
    // closes on return, so the port is not reserved for the caller.
    sockaddr_in address = loopback(0);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    socklen_t length = sizeof address;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool loopbackConnects(int port) {
    socketHandle s;
    sockaddr_in address = loopback(port);
    return ::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace zarn::testing
