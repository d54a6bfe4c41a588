// The loopback server in process: guard, page files, state document, log and concurrency.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "api/state_document.h"
#include "base/constants.h"
#include "base/format.h"
#include "support/in_process.h"
#include "support/other_user.h"
#include "support/wait.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// The program in process, with a command that takes as long as the test wants.
struct runningServer : testing::inProcess {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> slowArrived = 0;

    explicit runningServer(connectionLimits limits = {})
        : testing::inProcess({.extraRoutes = {{"/test/slow",
                                               [this](const httplib::Request&, httplib::Response& response) {
                                                   ++slowArrived;
                                                   released.wait();
                                                   response.set_content("done", "text/plain");
                                               }}},
                              .limits = limits}) {}
    ~runningServer() { release.set_value(); }
};

TEST(Server, GuardLetsOnlyThePageThrough) {
    runningServer s;
    struct testCase {
        const char* origin;
        const char* host;
        int status;
    };
    const testCase cases[] = {
        {nullptr, "127.0.0.1:48713", 200},
        {nullptr, "localhost:48713", 200},
        {"http://127.0.0.1:48713", "127.0.0.1:48713", 200},
        {"http://localhost:48713", "127.0.0.1:48713", 200},
        {"http://127.0.0.1:48714", "127.0.0.1:48713", 403},
        {"http://127.0.0.1", "127.0.0.1:48713", 403},
        {"null", "127.0.0.1:48713", 403},
        {"HTTP://127.0.0.1:48713", "127.0.0.1:48713", 403},
        {nullptr, "evil.example:48713", 403},  // a rebound host name
        {nullptr, "127.0.0.1", 403},
        {nullptr, "LOCALHOST:48713", 403},
    };
    for (const auto& [origin, host, status] : cases) {
        SCOPED_TRACE(std::string(origin ? origin : "(none)") + " " + host);
        httplib::Headers headers{{"Host", host}};
        if (origin) headers.emplace("Origin", origin);
        for (const char* path : {"/api/state", "/", "/api/quit?x"}) {
            if (status == 200 && std::string(path).starts_with("/api/quit")) continue;
            auto answer = s.get(path, headers);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, status);
            if (status == 403) {
                EXPECT_EQ(answer->body, "чужой источник\n");
                EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; charset=utf-8");
                EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff");
            }
        }
    }
}

// What a browser sends with `<img src="http://127.0.0.1:48713/api/quit">` on another site: no
// Origin, the right Host, and Sec-Fetch-Site naming the request cross-site.
TEST(Server, GuardRefusesCommandsThatTheBrowserMarksAsFromAnotherSite) {
    runningServer s;
    struct testCase {
        const char* site;  // nullptr: no header, as scripts send
        const char* path;
        int status;
    };
    const testCase cases[] = {
        {nullptr, "/api/state", 200},
        {"same-origin", "/api/state", 200},
        {"none", "/api/state", 200},  // typed into the address bar
        {"cross-site", "/api/state", 403},
        {"same-site", "/api/state", 403},  // another port of 127.0.0.1
        {"Same-Origin", "/api/state", 403},
        {"cross-site", "/api/disconnect", 403},
        {"cross-site", "/api/select?tag=srv-1", 403},
        {"cross-site", "/api/quit", 403},
        {"cross-site", "/", 200},  // the page itself stays reachable by a plain navigation
        {"cross-site", "/app.js", 200},
    };
    for (const auto& [site, path, status] : cases) {
        SCOPED_TRACE(std::string(site ? site : "(none)") + " " + path);
        httplib::Headers headers;
        if (site) headers.emplace("Sec-Fetch-Site", site);
        auto answer = s.get(path, headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, status);
        if (status == 403) {
            EXPECT_EQ(answer->body, "чужой источник\n");
        }
    }
    EXPECT_EQ(s.store.with([](const state& st) { return st.SelectedTag; }), "");
    EXPECT_EQ(s.lastLine(), "");  // no handler ran: disconnect would have logged
}

TEST(Server, PageFiles) {
    runningServer s;
    struct testCase {
        const char* path;
        int status;
        const char* type;
    };
    const testCase cases[] = {
        {"/", 200, "text/html; charset=utf-8"},
        {"/app.js", 200, "text/javascript; charset=utf-8"},
        {"/style.css", 200, "text/css; charset=utf-8"},
        {"/logo.png", 200, "image/png"},
        {"/api/state/", 404, "text/plain; charset=utf-8"},
        {"/missing.js", 404, "text/plain; charset=utf-8"},
        {"/../state.json", 404, "text/plain; charset=utf-8"},
        {"/API/STATE", 404, "text/plain; charset=utf-8"},
    };
    for (const auto& [path, status, type] : cases) {
        SCOPED_TRACE(path);
        auto answer = s.get(path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, status);
        EXPECT_EQ(answer->get_header_value("Content-Type"), type);
        if (status == 404) {
            EXPECT_EQ(answer->body, "404 page not found\n");
            EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff");
        }
    }
    EXPECT_TRUE(s.get("/")->body.starts_with("<!doctype html>"));
    EXPECT_TRUE(s.get("/logo.png")->body.starts_with("\x89PNG"));
    auto redirect = s.get("/index.html");
    EXPECT_EQ(redirect->status, 301);
    EXPECT_EQ(redirect->get_header_value("Location"), "./");
}

// Another site must not show the page in a frame and lure clicks onto its buttons; the page loads
// only its own files, its own requests and the QR image's data: address. The browser test shows
// the page working under this policy and a framing page getting nothing.
TEST(Server, PageFilesForbidFramingAndForeignContent) {
    runningServer s;
    const std::string policy =
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
        "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    for (const char* path : {"/", "/app.js", "/style.css", "/logo.png", "/index.html", "/missing.js"}) {
        SCOPED_TRACE(path);
        // A frame's request is a cross-site navigation, which the guard lets through to the page.
        auto answer = s.get(path, {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "iframe"}});
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->status, 403);
        EXPECT_EQ(answer->get_header_value("X-Frame-Options"), "DENY");
        EXPECT_EQ(answer->get_header_value_count("Content-Security-Policy"), 1u);
        EXPECT_EQ(answer->get_header_value("Content-Security-Policy"), policy);
    }
}

TEST(Server, StateDocument) {
    runningServer s;
    s.store.with([](state& st) {
        st.Servers = {server{.Tag = "srv-0", .Remark = "<Рига & Таллин>", .Protocol = "vless", .Port = 443}};
        st.SelectedTag = "srv-9";
        st.DaysLeft = 12;
    });
    s.ui.setNotice("Готово");
    auto answer = s.get("/api/state");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(answer->body,
              R"({"authorized":false,"connected":false,"seconds":0,"servers":[{"tag":"srv-0",)"
              R"("remark":"\u003cРига \u0026 Таллин\u003e","protocol":"vless","address":"","port":443,"id":"",)"
              R"("network":"","path":"","host":"","security":"","sni":"","flow":"","insecure":false,"ping":0}],)"
              R"("selected":"srv-9","days_left":12,"ru_direct":true,"version":")" + std::string(kVersion) + R"(","brand":"zarn",)"
              R"("notice":"Готово","busy":"","login":null,"proxy_ports":[10831,10832]})"
              "\n");

    s.store.with([](state& st) {
        st.SubscriptionURL = "https://sub.example/x";
        st.Servers.clear();
        st.RuDirect = false;
        st.Username = "\xff";
    });
    s.ui.with([](interfaceData& ui) { ui.login = loginUI{"123456", "data:image/png;base64,AAAA", 0}; });
    answer = s.get("/api/state");
    EXPECT_NE(answer->body.find(R"("authorized":true,)"), std::string::npos);
    EXPECT_NE(answer->body.find(R"("servers":null,)"), std::string::npos);
    EXPECT_NE(answer->body.find(R"("ru_direct":false,)"), std::string::npos);
    EXPECT_NE(answer->body.find(R"("login":{"code":"123456","qr":"data:image/png;base64,AAAA","seconds":0})"),
              std::string::npos);
}

// The document kept from the last answer never stands in for a changed one: each change, of the
// list in place, of what lies beside it, or back to an earlier list, shows in the next answer.
TEST(Server, StateDocumentFollowsEveryChange) {
    runningServer s;
    const std::vector<server> first = {server{.Tag = "srv-0", .Remark = "Рига"}, server{.Tag = "srv-1", .Remark = "Вена"}};
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"a list", [&] { s.store.with([&](state& st) { st.Servers = first; }); }},
        {"a ping in place", [&] { s.store.with([](state& st) { st.Servers[1].Ping = 35; }); }},
        {"the notice", [&] { s.ui.setNotice("Готово"); }},
        {"the selection", [&] { s.store.with([](state& st) { st.SelectedTag = "srv-1"; }); }},
        {"a list of the same length", [&] { s.store.with([](state& st) { st.Servers[0].Remark = "Рим"; }); }},
        {"the first list again", [&] { s.store.with([&](state& st) { st.Servers = first; }); }},
        {"no list", [&] { s.store.with([](state& st) { st.Servers.clear(); }); }},
    };
    for (const auto& [what, change] : steps) {
        SCOPED_TRACE(what);
        change();
        auto answer = s.get("/api/state");
        ASSERT_TRUE(answer);
        std::optional<orderedJSON> document = parseJSON(answer->body);
        ASSERT_TRUE(document);
        s.store.with([&](const state& st) {
            EXPECT_EQ((*document)["servers"], *parseJSON(serversText(st.Servers)));
            EXPECT_EQ((*document)["selected"], st.SelectedTag);
        });
        EXPECT_EQ((*document)["notice"], s.ui.with([](const interfaceData& ui) { return ui.notice; }));
        EXPECT_EQ(s.get("/api/state")->body, answer->body);  // asked again unchanged
    }
}

// Two programs in one process each answer their own list, although both stores count their
// revisions from the same start.
TEST(Server, EachProgramAnswersItsOwnDocument) {
    auto listed = [](runningServer& program, const char* remark) {
        program.store.with([&](state& st) { st.Servers = {server{.Tag = "srv-0", .Remark = remark}}; });
        auto answer = program.get("/api/state");
        std::optional<orderedJSON> document = answer ? parseJSON(answer->body) : std::nullopt;
        return document ? (*document)["servers"][0]["remark"].get<std::string>() : "(no answer)";
    };
    runningServer a;
    EXPECT_EQ(listed(a, "Рига"), "Рига");
    runningServer b;
    EXPECT_EQ(listed(b, "Вена"), "Вена");
    EXPECT_EQ(listed(a, "Рига"), "Рига");
}

TEST(Server, LogAnswersTheRecentLinesAndThePath) {
    runningServer s;
    auto empty = s.get("/api/log");
    EXPECT_EQ(empty->body, R"({"lines":[],"path":")" + (s.box / "zarn.log").string() + "\"}\n");
    s.log.logf("запуск, версия %s", kVersion);
    auto answer = s.get("/api/log");
    EXPECT_NE(answer->body.find(format(" запуск, версия %s\"],\"path\":", kVersion)), std::string::npos);
}

TEST(Server, ALongCommandDoesNotHoldUpTheStateDocument) {
    runningServer s;
    std::vector<std::future<httplib::Result>> slow;
    for (int i = 0; i < 12; ++i) slow.push_back(std::async(std::launch::async, [&] { return s.get("/test/slow"); }));
    std::this_thread::sleep_for(100ms);
    auto state = s.get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    s.release.set_value();
    s.release = {};
    for (auto& each : slow) EXPECT_EQ(each.get()->body, "done");
}

std::string rawExchange(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char buffer[4096];
    // One answer is all the test needs; the server may keep the connection open after it.
    for (ssize_t got; answer.find("\r\n\r\n") == std::string::npos && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, got);
    ::close(fd);
    return answer;
}

// The loopback is shared by every user of the computer; the state document holds this user's
// servers and the commands steer this user's connection.
TEST(Server, AnotherUsersProcessGetsNothing) {
    ZARN_REQUIRE_ANOTHER_USER();
    runningServer s;
    const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:48713\r\n\r\n";
    // Closed before anything is read: no answer at all.
    int status = testing::runAsNobody([&] { return rawExchange(s.port(), request).empty() ? 0 : 1; });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(rawExchange(s.port(), request).starts_with("HTTP/1.1 200"));
    // The page's keep-alive connection is looked up once and stays served.
    httplib::Client client("127.0.0.1", s.port());
    client.set_keep_alive(true);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Get("/api/state", {{"Host", "127.0.0.1:48713"}})->status, 200);
}

TEST(Server, MalformedRequestsGetCleanErrors) {
    runningServer s;
    struct testCase {
        std::string request;
        const char* statusLine;
    };
    const std::string host = "Host: 127.0.0.1:48713\r\n";
    const testCase cases[] = {
        {"garbage\r\n\r\n", "HTTP/1.1 400"},
        {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 414"},
        {"GET /api/state HTTP/1.1\r\n" + host + "X-Long: " + std::string(20000, 'b') + "\r\n\r\n", "HTTP/1.1 400"},
        // Answered at once: no handler reads a body, so an announced huge one is never awaited.
        {"POST /api/state HTTP/1.1\r\n" + host + "Content-Length: 99999999\r\n\r\n", "HTTP/1.1 200"},
        {"GET /api/state HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 200"},
    };
    for (const auto& [request, statusLine] : cases) {
        SCOPED_TRACE(request.substr(0, 40));
        std::string answer = rawExchange(s.port(), request);
        EXPECT_TRUE(answer.starts_with(statusLine)) << answer;
    }
    EXPECT_TRUE(s.get("/api/state"));  // still serving
}

// The local port of a TCP socket, or its peer's; 0 for anything else.
int socketPort(int fd, bool peer = false) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                   : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return got == 0 && address.sin_family == AF_INET ? ntohs(address.sin_port) : 0;
}

// The server's end of a client's connection, found among this process's descriptors.
int serverEnd(int serverPort, int client) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        if (fd != client && socketPort(fd) == serverPort && socketPort(fd, true) == socketPort(client)) return fd;
    }
    return -1;
}

// An answer leaves in one write, so the first read of the client holds all of it; and the
// connection sends without waiting for acknowledgements (Nagle's algorithm would hold a second
// write until the client's delayed acknowledgement, tens of milliseconds on every request).
TEST(Server, AnswersLeaveWholeOnAConnectionWithoutDelay) {
    runningServer s;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(s.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    for (const char* path : {"/api/state", "/", "/missing", "/api/state"}) {
        SCOPED_TRACE(path);
        std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:48713\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::string buffer(256 * 1024, '\0');
        ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        ASSERT_GT(got, 0);
        std::string answer = buffer.substr(0, static_cast<std::size_t>(got));
        std::size_t headEnd = answer.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << answer;
        std::size_t length = answer.find("Content-Length: ");
        ASSERT_NE(length, std::string::npos) << answer;
        EXPECT_EQ(answer.size() - headEnd - 4, std::stoul(answer.substr(length + 16))) << answer.substr(0, headEnd);
    }
    int server = serverEnd(s.port(), fd);
    ASSERT_GE(server, 0);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(::getsockopt(server, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
    ::close(fd);
}

// A raw connection to the interface, for clients that misbehave.
class rawClient {
public:
    // `receiveBuffer`: a small one makes a client that never reads fill up soon.
    explicit rawClient(int port, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~rawClient() { ::close(fd_); }
    rawClient(const rawClient&) = delete;
    rawClient& operator=(const rawClient&) = delete;

    void send(const std::string& text, int flags = 0) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL | flags); }
    // What arrives until the server closes the connection or `limit` passes; nullopt when it is
    // still open then.
    std::optional<std::string> untilClosed(std::chrono::milliseconds limit = 3s) {
        timeval wait{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string got;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
            return got;
        }
    }

private:
    int fd_;
};

// What a connection may send before its request is complete is bounded, on its first request and
// on a later one; the server goes on serving.
TEST(Server, ARequestHeadIsBoundedInBytesLinesAndTime) {
    runningServer s({.headTime = 300ms});
    const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:48713\r\n";
    // The request line and 99 headers are the most; one more is too many.
    std::string manyLines = request;
    for (int i = 0; i < 98; ++i) manyLines += "X-" + std::to_string(i) + ": 1\r\n";
    {
        rawClient most(s.port());
        most.send(manyLines + "\r\n");
        EXPECT_EQ(most.untilClosed(300ms), std::nullopt) << "100 lines refused";
    }
    manyLines += "X-last: 1\r\n";
    const struct {
        const char* name;
        std::string first;  // a complete request before the one tested, or nothing
        std::string sent;
    } cases[] = {
        {"64 KiB without a line end", "", std::string(64 * 1024, 'a')},
        {"a header without an end", "", request + "X-Long: " + std::string(64 * 1024, 'b')},
        {"too many header lines", "", manyLines + "\r\n"},
        {"after a first request", request + "\r\n", std::string(64 * 1024, 'c')},
    };
    for (const auto& [name, first, sent] : cases) {
        SCOPED_TRACE(name);
        rawClient client(s.port());
        client.send(first + sent);
        std::optional<std::string> answer = client.untilClosed();
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->find("HTTP/1.1 431 Request Header Fields Too Large\r\n"), std::string::npos) << *answer;
        EXPECT_EQ(answer->starts_with("HTTP/1.1 200"), !first.empty());
    }

    // A head that drips in is cut off at its time limit, however slowly it keeps coming.
    rawClient dripping(s.port());
    for (char c : std::string("GET /api/state HTTP/1.1\r\n")) {
        dripping.send(std::string(1, c));
        std::this_thread::sleep_for(20ms);
    }
    std::optional<std::string> cut = dripping.untilClosed();
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, "");
    EXPECT_TRUE(s.get("/api/state"));
}

// Requests sent one after another without waiting are answered each in turn, on one connection.
TEST(Server, PipelinedRequestsAreAnsweredInOrder) {
    runningServer s;
    std::string sent, expected;
    for (int i = 0; i < 200; ++i) {
        bool page = i % 3 != 0;
        sent += std::string("GET ") + (page ? "/api/state" : "/no-such-file") + " HTTP/1.1\r\nHost: 127.0.0.1:48713\r\n\r\n";
        expected += page ? '2' : '4';
    }
    sent += "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:48713\r\nConnection: close\r\n\r\n";
    expected += '2';
    rawClient client(s.port());
    client.send(sent);
    std::optional<std::string> answers = client.untilClosed(10s);
    ASSERT_TRUE(answers);
    std::string seen;
    for (std::size_t at = 0; (at = answers->find("HTTP/1.1 ", at)) != std::string::npos; at += 9) seen += (*answers)[at + 9];
    EXPECT_EQ(seen, expected);
}

// A page of another site can have the browser send a form or a no-cors fetch whose body is a whole
// request of its choosing. The guard refuses the outer request; its body must not then be read as
// a request of its own, which would come without the browser's Origin and Sec-Fetch-Site. The
// same for what follows a malformed request: where it ended is unknown.
TEST(Server, NothingAfterARequestWithABodyOrAMalformedOneIsServed) {
    runningServer s;
    const std::string host = "Host: 127.0.0.1:48713\r\n";
    const std::string smuggled = "GET /api/select?tag=smuggled HTTP/1.1\r\n" + host + "\r\n";
    const std::string crossSite = "POST /api/state HTTP/1.1\r\n" + host +
                                  "Origin: https://evil.example\r\nSec-Fetch-Site: cross-site\r\nContent-Type: text/plain\r\n";
    const struct {
        const char* name;
        std::string sent;
        const char* statusLine;
    } cases[] = {
        {"a body", crossSite + "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
         "HTTP/1.1 403 "},
        {"a body announced twice", crossSite + "Content-Length: 0\r\nContent-Length: " + std::to_string(smuggled.size()) +
                                       "\r\n\r\n" + smuggled,
         "HTTP/1.1 403 "},
        {"a chunked body", crossSite + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled, "HTTP/1.1 403 "},
        {"a malformed request", "garbage\r\n\r\n" + smuggled, "HTTP/1.1 400 "},
        // A length that httplib would not see: a space before the colon, a bare line feed.
        {"a space before a colon", crossSite + "Content-Length : " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
         "HTTP/1.1 400 "},
        {"a tab before a colon", crossSite + "Content-Length\t: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
         "HTTP/1.1 400 "},
        {"a bare line feed", crossSite + "X-A: 1\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
         "HTTP/1.1 400 "},
        {"bare line feeds only", "GET /api/state HTTP/1.1\nHost: 127.0.0.1:48713\n\n" + smuggled, "HTTP/1.1 400 "},
        {"a folded line", crossSite + "X-A: 1\r\n Content-Length: 5\r\n\r\n" + smuggled, "HTTP/1.1 400 "},
    };
    for (const auto& [name, sent, statusLine] : cases) {
        SCOPED_TRACE(name);
        rawClient client(s.port());
        client.send(sent);
        std::optional<std::string> answer = client.untilClosed();
        ASSERT_TRUE(answer);  // the connection ends with its answer
        EXPECT_TRUE(answer->starts_with(statusLine)) << *answer;
        EXPECT_EQ(answer->find("HTTP/1.1 ", 1), std::string::npos) << *answer;
    }
    EXPECT_EQ(s.store.with([](const state& st) { return st.SelectedTag; }), "");

    // "close" ends the connection with its answer in any letter case, alone or in a list.
    for (const char* asked : {"close", "Close", "CLOSE", "keep-alive, Close"}) {
        SCOPED_TRACE(asked);
        rawClient client(s.port());
        client.send("GET /api/state HTTP/1.1\r\n" + host + "Connection: " + asked + "\r\n\r\n");
        std::optional<std::string> answer = client.untilClosed();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;
    }

    // A request without a body keeps its connection for the next one.
    rawClient page(s.port());
    page.send("GET /api/state HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(page.untilClosed(300ms), std::nullopt);
}

// Connections beyond the cap: the one that has waited longest for a request gives way, so the
// page's poll is answered however many idle connections a local process holds; when every slot is
// answering a command, a newcomer is closed at once.
TEST(Server, ConnectionsAreCappedAndTheIdleOnesGiveWay) {
    runningServer s({.connections = 4});
    std::vector<std::unique_ptr<rawClient>> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<rawClient>(s.port()));
    idle.back()->send("GET /api/st");  // one mid-request too
    std::this_thread::sleep_for(100ms);

    auto state = s.get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_EQ(idle.front()->untilClosed(), "");            // the oldest gave way
    EXPECT_EQ(idle[1]->untilClosed(200ms), std::nullopt);  // the others are still open
    idle.clear();

    // Clients that pipeline requests and never read their answers: each one's send waits, and
    // gives way like an idle connection.
    std::string pipelined;
    for (int i = 0; i < 900; ++i) pipelined += "GET / HTTP/1.1\r\nHost: 127.0.0.1:48713\r\n\r\n";
    std::vector<std::unique_ptr<rawClient>> deaf;
    for (int i = 0; i < 4; ++i) {
        deaf.push_back(std::make_unique<rawClient>(s.port(), 4096));
        deaf.back()->send(pipelined, MSG_DONTWAIT);  // as much as the server's buffers take
    }
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 3; ++i) {
        auto polled = s.get("/api/state");
        ASSERT_TRUE(polled) << "poll " << i << " beside clients that never read";
        EXPECT_EQ(polled->status, 200);
    }
    deaf.clear();

    std::vector<std::future<httplib::Result>> slow;
    for (int i = 0; i < 4; ++i) slow.push_back(std::async(std::launch::async, [&] { return s.get("/test/slow"); }));
    ASSERT_TRUE(testing::waitFor([&] { return s.slowArrived == 4; }, 5s));
    // Connections the test closed leave their slots as soon as the server sees their end.
    ASSERT_TRUE(testing::waitFor([&] {
        bool refused = rawClient(s.port()).untilClosed(200ms) == std::optional<std::string>("");
        if (!refused) std::this_thread::sleep_for(100ms);
        return refused;
    }, 5s));
    s.release.set_value();
    s.release = {};
    for (auto& each : slow) EXPECT_EQ(each.get()->body, "done");
    EXPECT_TRUE(s.get("/api/state"));
}

}  // namespace
}  // namespace zarn
