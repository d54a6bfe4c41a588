// The real program, started as a process with its data folder in a sandbox.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "support/child_process.h"
#include "support/loopback_build.h"
#include "support/other_user.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::sandbox;
using testing::waitFor;

struct program {
    sandbox box;
    std::filesystem::path data = box / "zarn";

    std::unique_ptr<testing::childProcess> start() {
        return std::make_unique<testing::childProcess>(
            std::vector<std::string>{ZARN_BINARY},
            testing::childProcess::options{.env = {"AppData=" + box.path().string(), "ZARN_BROWSER="},
                                           .output = box / "output.txt"});
    }
    std::string log() const { return testing::readFile(data / "zarn.log"); }
};

httplib::Result get(const std::string& path) {
    httplib::Client client("127.0.0.1", 48713);
    client.set_connection_timeout(1s);
    return client.Get(path);
}

bool answers() { return bool(get("/api/state")); }

sockaddr_in interfaceAddress() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(48713);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Another program listening on the interface port. A hung one never accepts: once its queue is
// full, new connections time out, so the probe finds no instance and the bind fails.
struct portHolder {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::vector<int> queued;

    explicit portHolder(bool hung) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // past earlier tests' TIME_WAIT
        sockaddr_in address = interfaceAddress();
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 0), 0);
        for (int i = 0; hung && i < 3; ++i) {
            queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            ::connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        std::this_thread::sleep_for(100ms);
    }
    ~portHolder() {
        for (int each : queued) ::close(each);
        ::close(fd);
    }
};

TEST(Program, StartsAnswersAndEndsInOrderOnSignals) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        program zarn;
        auto process = zarn.start();
        ASSERT_TRUE(waitFor(answers, 10s));
        auto state = get("/api/state");
        EXPECT_EQ(state->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_TRUE(state->body.starts_with(R"({"authorized":false,"connected":false,"seconds":0,"servers":null,)"));
        EXPECT_TRUE(std::filesystem::exists(zarn.data / "state.json"));
        EXPECT_NE(zarn.log().find(" запуск, версия 2.3.4\n"), std::string::npos);

        process->signal(number);
        EXPECT_EQ(process->waitFor(10s), 0);
        EXPECT_TRUE(zarn.log().ends_with(" выход\n"));
    }
}

TEST(Program, SecondStartLeavesTheFirstAlone) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    program zarn;
    auto first = zarn.start();
    ASSERT_TRUE(waitFor(answers, 10s));
    // The start-up sync has finished: nothing answers on the backend's loopback address.
    ASSERT_TRUE(waitFor([&] { return zarn.log().find(" бэкенд не ответил при запуске: ") != std::string::npos; }, 10s));
    const std::string log = zarn.log(), state = testing::readFile(zarn.data / "state.json");

    auto second = zarn.start();
    EXPECT_EQ(second->waitFor(10s), 0);
    EXPECT_EQ(zarn.log(), log);
    EXPECT_EQ(testing::readFile(zarn.data / "state.json"), state);
    EXPECT_TRUE(answers());

    auto quit = get("/api/quit");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->body, "{\"ok\":true}\n");
    EXPECT_EQ(first->waitFor(10s), 0);
    EXPECT_TRUE(zarn.log().ends_with(" выход\n"));
}

TEST(Program, AForeignListenerCountsAsTheRunningInstance) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    portHolder holder(/*hung=*/false);
    program zarn;
    EXPECT_EQ(zarn.start()->waitFor(10s), 0);
    EXPECT_FALSE(std::filesystem::exists(zarn.data / "zarn.log"));
    EXPECT_FALSE(std::filesystem::exists(zarn.data / "state.json"));
}

// A second start by another user of the computer must not open the first user's window.
TEST(Program, AnInstanceOfAnotherUserIsNotOpened) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    ZARN_REQUIRE_ANOTHER_USER();
    testing::asNobody theirs([] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0), yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // past earlier tests' TIME_WAIT
        sockaddr_in address = interfaceAddress();
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) return -1;
        return 0;
    });
    ASSERT_EQ(theirs.reported(), 0);
    program zarn;
    // The window command notes the address it was asked to open.
    zarn.box.write("browser.sh", "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/opened\"\n");
    std::filesystem::permissions(zarn.box / "browser.sh", std::filesystem::perms::owner_all);
    auto process = std::make_unique<testing::childProcess>(
        std::vector<std::string>{ZARN_BINARY},
        testing::childProcess::options{.env = {"AppData=" + zarn.box.path().string(),
                                               "ZARN_BROWSER=" + (zarn.box / "browser.sh").string()},
                                       .output = zarn.box / "output.txt"});
    EXPECT_EQ(process->waitFor(10s), 1);
    EXPECT_NE(zarn.log().find(" остановка: Порт 48713 занят другой программой — окно открыть негде.\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(zarn.box / "opened"));
}

TEST(Program, APortHeldByAnotherProgramIsFatal) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    portHolder holder(/*hung=*/true);
    program zarn;
    EXPECT_EQ(zarn.start()->waitFor(10s), 1);
    const std::string text = "Порт 48713 занят другой программой — окно открыть негде.";
    EXPECT_NE(zarn.log().find(" остановка: " + text + "\n"), std::string::npos);
    EXPECT_NE(zarn.box.read("output.txt").find(text), std::string::npos);
}

}  // namespace
}  // namespace zarn
