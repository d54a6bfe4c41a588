#pragma once
// Another user of the same computer, for what the loopback shares between users. Switching users
// needs root; tests skip without it.
#include <functional>

#include <gtest/gtest.h>

namespace zarn::testing {

inline constexpr unsigned kNobody = 65534;

bool canActAsAnotherUser();

#define ZARN_REQUIRE_ANOTHER_USER() \
    if (!zarn::testing::canActAsAnotherUser()) GTEST_SKIP() << "switching to another user needs root"

// Runs the body in a child process that runs as the user "nobody"; its exit status, or -1 when the
// child could not be started or switched.
int runAsNobody(const std::function<int()>& body);

// Something the user "nobody" keeps running until it is dropped, in a child process: `setUp` runs
// there as nobody and reports one number (a port, say) back.
class asNobody {
public:
    explicit asNobody(const std::function<int()>& setUp);
    ~asNobody();
    asNobody(const asNobody&) = delete;
    asNobody& operator=(const asNobody&) = delete;

    // What setUp reported; -1 when it failed.
    int reported() const { return reported_; }

private:
    int pid_ = -1;
    int release_ = -1;
    int reported_ = -1;
};

}  // namespace zarn::testing
