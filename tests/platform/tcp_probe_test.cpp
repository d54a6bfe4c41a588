// Connection probes against real loopback listeners: one that takes every connection, one whose
// queue is full (the kernel drops further attempts, so they wait out the limit) and a closed port.
// Built for Linux and for Windows, where it runs under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/socket_system.h"
#include "platform/tcp_probe.h"
#include "support/loopback_server.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
void closeListening(systemSocket s) { closesocket(s); }
#else
void closeListening(systemSocket s) { ::close(s); }
#endif

// Listens on 127.0.0.1 and takes no connection: the system completes them into its queue, until
// the queue is full. A silent one has room for one, which it fills at once.
class listener {
public:
    enum class kind { answering, silent };
    explicit listener(kind how) {
        listening_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        filler_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socketLength size = sizeof address;
        auto* any = reinterpret_cast<sockaddr*>(&address);
        if (::bind(listening_, any, size) != 0 || ::listen(listening_, how == kind::silent ? 0 : SOMAXCONN) != 0 ||
            ::getsockname(listening_, any, &size) != 0)
            return;
        if (how == kind::silent && ::connect(filler_, any, size) != 0) return;
        port_ = ntohs(address.sin_port);
    }
    ~listener() {
        closeListening(filler_);
        closeListening(listening_);
    }
    listener(const listener&) = delete;
    listener& operator=(const listener&) = delete;
    int port() const { return port_; }

private:
    systemSocket listening_, filler_;
    int port_ = 0;
};

TEST(TcpConnectTimes, EachTargetAsItAnswers) {
    listener answering(listener::kind::answering), silent(listener::kind::silent);
    ASSERT_NE(answering.port(), 0);
    ASSERT_NE(silent.port(), 0);
    const int closed = testing::closedPort();
    struct row {
        const char* what;
        tcpTarget target;
        bool connects;
    };
    const std::vector<row> rows = {
        {"listener", {"127.0.0.1", answering.port()}, true},
        {"listener by name", {"localhost", answering.port()}, true},
        {"closed port", {"127.0.0.1", closed}, false},
        {"full queue", {"127.0.0.1", silent.port()}, false},
        {"port 0", {"127.0.0.1", 0}, false},
        {"port above 65535", {"127.0.0.1", 65536 + answering.port()}, false},
    };
    std::vector<tcpTarget> targets;
    for (const row& r : rows) targets.push_back(r.target);
    const auto times = tcpConnectTimes(targets, 1500ms);
    ASSERT_EQ(times.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(times[i].has_value(), rows[i].connects);
        if (times[i]) {
            EXPECT_LT(*times[i], 1500ms);
        }
    }
}

// More attempts than one select set holds by default on Windows (64), all in one wait.
TEST(TcpConnectTimes, ManyAtOnce) {
    listener answering(listener::kind::answering), silent(listener::kind::silent);
    ASSERT_NE(answering.port(), 0);
    ASSERT_NE(silent.port(), 0);
    std::vector<tcpTarget> targets;
    for (int i = 0; i < 300; ++i) targets.push_back({"127.0.0.1", i % 3 == 0 ? silent.port() : answering.port()});
    const auto times = tcpConnectTimes(targets, 1s);
    ASSERT_EQ(times.size(), targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(times[i].has_value(), i % 3 != 0) << i;
}

TEST(TcpConnectTimes, NoTargets) { EXPECT_TRUE(tcpConnectTimes({}, 1s).empty()); }

TEST(TcpConnects, OneTarget) {
    listener answering(listener::kind::answering);
    EXPECT_TRUE(tcpConnects("127.0.0.1", answering.port(), 1s));
    EXPECT_FALSE(tcpConnects("127.0.0.1", testing::closedPort(), 1s));
}

}  // namespace
}  // namespace zarn
