#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <queue>
#include <thread>

#include "base/format.h"
#include "platform/child_process.h"

extern char** environ;

namespace zarn {

namespace {

// The parent-death signal fires when the thread that forked the child ends, not the process:
// children are therefore forked on one thread that lives as long as the program.
class forkThread {
public:
    static forkThread& instance() {
        static forkThread* thread = new forkThread;  // never destroyed: it must outlive every caller
        return *thread;
    }

    template <class F>
    auto run(F task) {
        std::packaged_task<decltype(task())()> packaged(std::move(task));
        auto result = packaged.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.emplace([&packaged] { packaged(); });
        }
        ready_.notify_one();
        return result.get();
    }

private:
    forkThread() {
        std::thread([this] {
            for (;;) {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !tasks_.empty(); });
                auto task = std::move(tasks_.front());
                tasks_.pop();
                lock.unlock();
                task();
            }
        }).detach();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::queue<std::function<void()>> tasks_;
};

std::string endText(int status) {
    if (WIFEXITED(status)) return format("exit status %d", WEXITSTATUS(status));
    std::string name = WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "unknown";
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "signal: " + name;
}

class posixChild final : public childProcess {
public:
    explicit posixChild(pid_t pid) : pid_(pid) {}

    status wait() override {
        std::call_once(waited_, [this] {
            // Wait without reaping first, so that terminate() can never signal a reused pid.
            siginfo_t info{};
            while (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
            std::lock_guard lock(mutex_);
            int raw = 0;
            ::waitpid(pid_, &raw, 0);
            ended_ = true;
            if (!(WIFEXITED(raw) && WEXITSTATUS(raw) == 0)) outcome_ = fail(endText(raw));
        });
        return outcome_;
    }

    void terminate() override {
        std::lock_guard lock(mutex_);
        if (!ended_) ::kill(pid_, SIGKILL);
    }

private:
    pid_t pid_;
    std::once_flag waited_;
    std::mutex mutex_;
    bool ended_ = false;
    status outcome_;
};

}  // namespace

result<std::unique_ptr<childProcess>> startChild(const childSpec& plan) {
    // Everything the child needs is prepared before the fork: after it, only calls that are
    // safe in a forked copy of a threaded program are made.
    std::vector<std::string> argvText{plan.executable.string()};
    argvText.insert(argvText.end(), plan.args.begin(), plan.args.end());
    std::vector<char*> argv, envp;
    for (auto& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = plan.environment;
    for (auto& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string folder = plan.workingFolder.string(), output = plan.output.string();

    int out = ::open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(std::strerror(errno));

    pid_t parent = ::getpid();
    pid_t pid = forkThread::instance().run([&] {
        pid_t child = ::fork();
        if (child != 0) return child;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (::chdir(folder.c_str()) == 0) ::execve(argv[0], argv.data(), envp.data());
        int failure = errno;
        // The exec failed: tell the parent why through the pipe, which exec would have closed.
        (void)!::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    });
    ::close(report[1]);
    ::close(in);
    ::close(out);
    if (pid < 0) {
        ::close(report[0]);
        return fail(std::strerror(errno));
    }
    int failure = 0;
    bool execFailed = ::read(report[0], &failure, sizeof failure) == sizeof failure;
    ::close(report[0]);
    if (execFailed) {
        ::waitpid(pid, nullptr, 0);
        return fail(format("fork/exec %s: %s", argvText[0], std::strerror(failure)));
    }
    return std::make_unique<posixChild>(pid);
}

std::vector<std::string> environmentEntries() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

}  // namespace zarn
