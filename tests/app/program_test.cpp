// The real program, started as a process with its data folder in a sandbox.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <memory>
#include <thread>

#include "base/constants.h"
#include "base/format.h"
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

    // windows: the window command notes each address it is asked to open in "opened"; otherwise
    // no window opens.
    std::unique_ptr<testing::childProcess> start(bool windows = false) {
        std::string browser;
        if (windows) {
            box.write("browser.sh", "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
            std::filesystem::permissions(box / "browser.sh", std::filesystem::perms::owner_all);
            browser = (box / "browser.sh").string();
        }
        return std::make_unique<testing::childProcess>(
            std::vector<std::string>{ZARN_BINARY},
            testing::childProcess::options{.env = {"AppData=" + box.path().string(), "ZARN_BROWSER=" + browser},
                                           .output = box / "output.txt"});
    }
    std::string log() const { return testing::readFile(data / "zarn.log"); }
    std::string opened() const { return testing::readFile(box / "opened"); }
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

// Another program listening on the interface port, from `listen` until destroyed. A hung one
// never accepts: once its queue is full, new connections time out.
struct portHolder {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::vector<int> queued;

    explicit portHolder(bool hung) {
        EXPECT_TRUE(listenOnInterfacePort(fd, hung ? 0 : 8));
        sockaddr_in address = interfaceAddress();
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

    static bool listenOnInterfacePort(int fd, int backlog) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // past earlier tests' TIME_WAIT
        sockaddr_in address = interfaceAddress();
        return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, backlog) == 0;
    }
};

// Answers every request on the listening socket with the same bytes, on a thread of its own,
// until the socket is shut.
void answerEveryRequest(int fd, std::string answer) {
    std::thread([fd, answer = std::move(answer)] {
        for (int client; (client = ::accept(fd, nullptr, nullptr)) >= 0;) {
            std::string request;
            char buffer[1024];
            for (ssize_t got; request.find("\r\n\r\n") == std::string::npos &&
                              (got = ::read(client, buffer, sizeof buffer)) > 0;)
                request.append(buffer, static_cast<std::size_t>(got));
            (void)!::write(client, answer.data(), answer.size());
            ::close(client);
        }
    }).detach();
}

std::string httpAnswer(const char* statusLine, const std::string& body) {
    return std::string("HTTP/1.1 ") + statusLine + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Another kind of server on the interface port.
struct answeringHolder {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    explicit answeringHolder(std::string answer) {
        EXPECT_TRUE(portHolder::listenOnInterfacePort(fd, 8));
        answerEveryRequest(fd, std::move(answer));
    }
    ~answeringHolder() {
        ::shutdown(fd, SHUT_RDWR);  // ends the accept loop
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
        EXPECT_NE(zarn.log().find(format(" запуск, версия %s\n", kVersion)), std::string::npos);

        process->signal(number);
        EXPECT_EQ(process->waitFor(10s), 0);
        EXPECT_TRUE(zarn.log().ends_with(" выход\n"));
    }
}

// A listener on the interface port that reads a request, then sends what `talk` gives, a piece
// at a time, until `talk` gives nothing or the peer goes.
struct talkingHolder {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    explicit talkingHolder(std::function<std::string(int piece)> talk) {
        EXPECT_TRUE(portHolder::listenOnInterfacePort(fd, 8));
        std::thread([fd = fd, talk = std::move(talk)] {
            for (int client; (client = ::accept(fd, nullptr, nullptr)) >= 0;) {
                char buffer[1024];
                (void)!::read(client, buffer, sizeof buffer);
                for (int piece = 0;; ++piece) {
                    std::string next = talk(piece);
                    if (next.empty() || ::send(client, next.data(), next.size(), MSG_NOSIGNAL) < 0) break;
                }
                ::close(client);
            }
        }).detach();
    }
    ~talkingHolder() {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
};

TEST(Program, SecondStartOpensTheWindowAndLeavesTheFirstAlone) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    program zarn;
    auto first = zarn.start();
    ASSERT_TRUE(waitFor(answers, 10s));
    // The start-up sync has finished: nothing answers on the backend's loopback address.
    ASSERT_TRUE(waitFor([&] { return zarn.log().find(" бэкенд не ответил при запуске: ") != std::string::npos; }, 10s));
    const std::string log = zarn.log(), state = testing::readFile(zarn.data / "state.json");

    auto second = zarn.start(/*windows=*/true);
    EXPECT_EQ(second->waitFor(10s), 0);
    EXPECT_TRUE(waitFor([&] { return !zarn.opened().empty(); }, 10s));
    EXPECT_EQ(zarn.opened(), "http://127.0.0.1:48713/\n");
    EXPECT_EQ(zarn.log(), log);
    EXPECT_EQ(testing::readFile(zarn.data / "state.json"), state);
    EXPECT_TRUE(answers());

    auto quit = get("/api/quit");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->body, "{\"ok\":true}\n");
    EXPECT_EQ(first->waitFor(10s), 0);
    EXPECT_TRUE(zarn.log().ends_with(" выход\n"));
}

// What our instance's state document starts with, as far as a second start reads it.
const std::string ourState = R"({"authorized":false,"brand":"zarn","connected":false})";

// A listener of the user "nobody" on the interface port answering every request with `answer`;
// nullptr where switching users is not allowed.
std::shared_ptr<void> anotherUsersListener(const std::string& answer) {
    if (!testing::canActAsAnotherUser()) return nullptr;
    auto theirs = std::make_shared<testing::asNobody>([answer] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (!portHolder::listenOnInterfacePort(fd, 8)) return -1;
        answerEveryRequest(fd, answer);
        return 0;
    });
    EXPECT_EQ(theirs->reported(), 0);
    return theirs;
}

// Only our own instance, answering us, is opened. Anything else on the port is another program:
// the bind fails, the error box says so and no window opens on it.
TEST(Program, AnotherProgramOnThePortIsFatal) {
    ZARN_REQUIRE_LOOPBACK_BUILD();
    struct {
        const char* what;
        std::function<std::shared_ptr<void>()> hold;
    } cases[] = {
        {"a hung program that accepts nothing", [] { return std::make_shared<portHolder>(/*hung=*/true); }},
        {"a program that accepts and never answers", [] { return std::make_shared<portHolder>(/*hung=*/false); }},
        {"a web server of another program",
         [] {
             return std::make_shared<answeringHolder>(
                 httpAnswer("200 OK", format(R"({"brand":"other","version":"%s"})", kVersion)));
         }},
        // The instance of another user of the computer refuses us, as ours refuses theirs; and
        // a listener of another user that answers as our instance would is not trusted either:
        // its page would show that user's join code.
        {"zarn of another user", [] { return anotherUsersListener(httpAnswer("403 Forbidden", "чужой источник\n")); }},
        {"another user's listener answering as zarn", [] { return anotherUsersListener(httpAnswer("200 OK", ourState)); }},
        // One deadline for the whole answer, and caps on its head and body.
        {"a listener that drips its answer",
         [] {
             return std::make_shared<talkingHolder>([](int piece) {
                 std::this_thread::sleep_for(piece == 0 ? 0ms : 700ms);
                 return piece == 0 ? std::string("HTTP/1.1 200 OK\r\n") : std::string("X");
             });
         }},
        {"endless headers",
         [] {
             return std::make_shared<talkingHolder>([](int piece) {
                 return piece == 0 ? std::string("HTTP/1.1 200 OK\r\n") : "X-" + std::to_string(piece) + ": y\r\n";
             });
         }},
        {"an endless body",
         [] {
             return std::make_shared<talkingHolder>([](int piece) {
                 return piece == 0 ? std::string("HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n")
                                   : std::string(64 * 1024, ' ');
             });
         }},
        {"a body longer than any state document",
         [] {
             return std::make_shared<talkingHolder>([](int piece) {
                 constexpr int pieces = 80, size = 64 * 1024;
                 if (piece > pieces) return std::string();
                 if (piece > 0) return std::string(size, ' ');
                 return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ourState.size() + pieces * size) +
                        "\r\n\r\n" + ourState;
             });
         }},
        {"a state document nested past the reader's depth",
         [] {
             std::string deep = R"({"brand":"zarn","x":)" + std::string(100, '[') + std::string(100, ']') + "}";
             return std::make_shared<answeringHolder>(httpAnswer("200 OK", deep));
         }},
    };
    const std::string text = "Порт 48713 занят другой программой — окно открыть негде.";
    for (const auto& [what, hold] : cases) {
        SCOPED_TRACE(what);
        std::shared_ptr<void> holder = hold();
        if (!holder) continue;  // switching to another user needs root
        program zarn;
        EXPECT_EQ(zarn.start(/*windows=*/true)->waitFor(20s), 1);
        EXPECT_NE(zarn.log().find(" остановка: " + text + "\n"), std::string::npos);
        EXPECT_NE(zarn.box.read("output.txt").find(text), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(zarn.box / "opened"));
    }
}

}  // namespace
}  // namespace zarn
