/*
 * Forks children that give up root and run test code as another user. runAsNobody waits for a body
 * to finish, while asNobody keeps its child alive between constructor and destructor, using one
 * pipe to report a number and another to signal the end.
 */
#include "support/other_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarn::testing {

namespace {

// The user ID goes last, since without root the groups could no longer be changed.
bool becomeNobody() { return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 && ::setresuid(kNobody, kNobody, kNobody) == 0; }

int waitChild(int pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

bool canActAsAnotherUser() { return ::geteuid() == 0; }

int runAsNobody(const std::function<int()>& body) {
    int pid = ::fork();
    if (pid < 0) return -1;
    // _exit skips the exit handlers and stdio buffers copied from the parent. Status 255 is
    // reserved for a failed switch, so a body returning 255 also reads as -1.
    if (pid == 0) ::_exit(becomeNobody() ? body() : 255);
    int status = waitChild(pid);
    return status == 255 ? -1 : status;
}

asNobody::asNobody(const std::function<int()>& setUp) {
    int report[2], release[2];
    if (::pipe(report) != 0) return;
    if (::pipe(release) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(report[0]);
        ::close(release[1]);
        int value = becomeNobody() ? setUp() : -1;
        (void)!::write(report[1], &value, sizeof value);
        char byte;
        (void)!::read(release[0], &byte, 1);  // until the parent closes its end
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    release_ = release[1];
    // The parent has closed its own write end, so a child that dies before reporting gives end of
    // file here instead of a hang.
    if (pid_ > 0 && ::read(report[0], &reported_, sizeof reported_) != sizeof reported_) reported_ = -1;
    ::close(report[0]);
}

asNobody::~asNobody() {
    // Closing this end ends the child's blocked read; waiting first would never return.
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) waitChild(pid_);
}

}  // namespace zarn::testing
