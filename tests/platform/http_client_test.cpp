#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "platform/http_client.h"
#include "platform/http_client_rules.h"
#include "support/environment.h"
#include "support/loopback_server.h"
#include "support/sandbox.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::gate;
using testing::loopbackServer;
using testing::scopedEnv;

constexpr std::size_t kMiB = 1024 * 1024;
#ifdef _WIN32
constexpr const char* kStack = "WinHTTP";
#else
constexpr const char* kStack = "httplib";
#endif

struct HttpClientTest : ::testing::Test {
    gate release;
    std::string cookieSeen = "unset";
    loopbackServer server{[this](httplib::Server& s) {
        s.Get(R"(/hop/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            int left = std::stoi(request.matches[1]);
            if (left == 0) response.set_content("arrived", "text/plain");
            else response.set_redirect("/hop/" + std::to_string(left - 1), 302);
        });
        // A proxy is sent the request line in absolute form.
        s.Get(R"(http://127\.0\.0\.2:\d+/proxied)", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("via proxy", "text/plain");
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(5 * kMiB, 'b'), "text/plain");
        });
        s.Get("/endless", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
                static const std::string chunk(64 * 1024, 'e');
                return sink.write(chunk.data(), chunk.size());
            });
        });
        // A slow server: each hop of the chain takes a while, well within any one step's limit.
        s.Get(R"(/slow-hop/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            std::this_thread::sleep_for(150ms);
            int left = std::stoi(request.matches[1]);
            if (left == 0) response.set_content("arrived", "text/plain");
            else response.set_redirect("/slow-hop/" + std::to_string(left - 1), 302);
        });
        s.Get("/trickle", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(50ms);
                return sink.write("t", 1);
            });
        });
        s.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
            release.wait(10s);
            response.set_content("late", "text/plain");
        });
        s.Get("/set-cookie", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Set-Cookie", "session=secret; Path=/");
            response.set_redirect("/echo-cookie", 302);
        });
        s.Get("/echo-cookie", [this](const httplib::Request& request, httplib::Response& response) {
            cookieSeen = request.get_header_value("Cookie");
            response.set_content("ok", "text/plain");
        });
        s.Get("/headers", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.get_header_value("User-Agent") + "|" + request.get_header_value("X-Test"),
                                 "text/plain");
        });
        // The request's target exactly as it arrived.
        s.Get(R"(/raw/.*)", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.target, "text/plain");
        });
        // Redirects wherever the test says.
        s.Get("/to", [](const httplib::Request& request, httplib::Response& response) {
            response.set_redirect(request.get_param_value("l"), 302);
        });
        s.Post("/see-other", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/hop/0", 303);
        });
        s.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.status = 500;
            response.set_content(request.get_header_value("Content-Type") + "|" + request.body, "text/plain");
        });
    }};
};

TEST_F(HttpClientTest, FollowsUpToTenRedirects) {
    auto client = newHttpClient();
    auto ten = client->get(server.url("/hop/10"), {}, kMiB);
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(ten->Status, 200);
    EXPECT_EQ(ten->Body, "arrived");
    auto eleven = client->get(server.url("/hop/11"), {}, kMiB);
    ASSERT_FALSE(eleven);
    EXPECT_TRUE(eleven.error().message.starts_with("GET 127.0.0.1: ")) << eleven.error().message;
}

TEST(HttpClient, RedirectTargets) {
    struct testCase {
        std::string from, location, target;
    };
    const testCase cases[] = {
        {"http://h:1/a/b?q#f", "c", "http://h:1/a/c"},
        {"http://h", "c?d", "http://h/c?d"},
        {"http://h/a/b", "/x?y", "http://h/x?y"},
        {"https://h/a", "//g/p", "https://g/p"},
        {"http://h/a", "https://g/p", "https://g/p"},
        // Schemes are case-insensitive; the target's is written in lower case.
        {"http://h/a", "HTTPS://g/p", "https://g/p"},
        {"https://h/a", "Http://g:8/P?Q=A#F", "http://g:8/P?Q=A#F"},
        {"HTTPS://h/a/b", "//g/p", "https://g/p"},
        {"Http://h/a/b", "c", "http://h/a/c"},
        {"http://h/a", "FTP://g/", "ftp://g/"},  // absolute, and refused when requested
    };
    for (const auto& [from, location, target] : cases) EXPECT_EQ(redirectTarget(from, location), target) << location;
}

TEST_F(HttpClientTest, FollowsARedirectWhateverTheCaseOfItsScheme) {
    auto client = newHttpClient();
    std::string authority = "127.0.0.1:" + std::to_string(server.port());
    for (const std::string scheme : {"http", "HTTP", "Http", "hTtP"}) {
        auto got = client->get(server.url("/to?l=" + scheme + "://" + authority + "/hop/1"), {}, kMiB);
        ASSERT_TRUE(got) << scheme << ": " << got.error().message;
        EXPECT_EQ(got->Status, 200) << scheme;
        EXPECT_EQ(got->Body, "arrived") << scheme;
    }
    auto elsewhere = client->get(server.url("/to?l=FTP://" + authority + "/hop/0"), {}, kMiB);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().message, "GET 127.0.0.1: адрес не годится для запроса");
}

TEST_F(HttpClientTest, BodyIsCutAtTheLimitWithoutError) {
    auto client = newHttpClient();
    auto big = client->get(server.url("/big"), {}, 4 * kMiB);
    ASSERT_TRUE(big) << big.error().message;
    EXPECT_EQ(big->Body.size(), 4 * kMiB);
    // An answer that never ends is read only up to the limit.
    auto endless = client->get(server.url("/endless"), {}, kMiB);
    ASSERT_TRUE(endless) << endless.error().message;
    EXPECT_EQ(endless->Body.size(), kMiB);
    auto whole = client->get(server.url("/hop/0"), {}, 7);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->Body, "arrived");
}

TEST_F(HttpClientTest, TimeLimitCoversTheWholeRequest) {
    // Headers that never come, a chain of redirects whose every hop takes a seventh of the limit,
    // and a body that trickles on: each ends at the one limit of the whole request.
    auto client = newHttpClient({.Timeout = 1000ms, .MaxRedirects = 10});
    for (const char* path : {"/stall?token=secret", "/slow-hop/9?token=secret", "/trickle?token=secret"}) {
        auto started = std::chrono::steady_clock::now();
        auto got = client->get(server.url(path), {}, kMiB);
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(got) << path;
        EXPECT_TRUE(got.error().message.starts_with("GET 127.0.0.1: ")) << got.error().message;
        EXPECT_EQ(got.error().message.find("secret"), std::string::npos) << got.error().message;
        EXPECT_LT(took, 5s) << path;
    }
    release.open();
}

// A subscription's address is requested as written: "+" is not a space's escape in a path, and
// "%2B", ";", "," or "'" in its place would name another file.
TEST_F(HttpClientTest, SendsTheAddressAsGiven) {
    auto client = newHttpClient();
    for (auto [given, sent] : std::initializer_list<std::pair<std::string, std::string>>{
             {"/raw/sub+file.txt", "/raw/sub+file.txt"},
             {"/raw/a;b,c'd!$&()*=:@~", "/raw/a;b,c'd!$&()*=:@~"},
             {"/raw/x?token=a+b&list=1,2;3&q='s'", "/raw/x?token=a+b&list=1,2;3&q='s'"},
             {"/raw/%2B%20%41?v=%2b", "/raw/%2B%20%41?v=%2b"},
             {"/raw/x#fragment+kept-home", "/raw/x"},
             {"/raw/a b\xd0\xb4", "/raw/a%20b%D0%B4"},
         }) {
        auto got = client->get(server.url(given), {}, kMiB);
        ASSERT_TRUE(got) << kStack << " " << given << ": " << got.error().message;
        EXPECT_EQ(got->Body, sent) << kStack << " " << given;
    }
}

TEST_F(HttpClientTest, KeepsNoCookies) {
    auto client = newHttpClient();
    ASSERT_TRUE(client->get(server.url("/set-cookie"), {}, kMiB));
    EXPECT_EQ(cookieSeen, "");
    ASSERT_TRUE(client->get(server.url("/echo-cookie"), {}, kMiB));
    EXPECT_EQ(cookieSeen, "");
}

TEST_F(HttpClientTest, SendsTheHeadersGiven) {
    auto client = newHttpClient();
    auto got = client->get(server.url("/headers"), {{"User-Agent", "xray-client/1.0"}, {"X-Test", "1"}}, kMiB);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Body, "xray-client/1.0|1");
}

TEST_F(HttpClientTest, PostGivesAnyStatusBack) {
    auto client = newHttpClient();
    auto got = client->post(server.url("/echo"), "application/json", R"({"a":"b"})", kMiB);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->Status, 500);
    EXPECT_EQ(got->Body, R"(application/json|{"a":"b"})");
    auto redirected = client->post(server.url("/see-other"), "application/json", "{}", kMiB);
    ASSERT_TRUE(redirected) << redirected.error().message;
    EXPECT_EQ(redirected->Body, "arrived");
}

TEST_F(HttpClientTest, UsesTheProxyTheEnvironmentNames) {
    // The "proxy" is the test server itself: a request for an address where nothing listens can
    // only be answered through it.
    std::string target = "http://127.0.0.2:" + std::to_string(testing::closedPort()) + "/proxied";
    auto client = newHttpClient();
    {
        scopedEnv proxy("http_proxy", server.url(""));
        scopedEnv none("no_proxy", "");
        auto viaProxy = client->get(target, {}, kMiB);
        ASSERT_TRUE(viaProxy) << viaProxy.error().message;
        EXPECT_EQ(viaProxy->Body, "via proxy");
        scopedEnv bypass("no_proxy", "127.0.0.2");
        EXPECT_FALSE(client->get(target, {}, kMiB));
    }
    EXPECT_FALSE(client->get(target, {}, kMiB));
}

TEST_F(HttpClientTest, AProxyThisClientCannotUseIsNotedAndPassedBy) {
    // The proxies point where nothing listens: only a request that passes them by is answered.
    std::string closed = "127.0.0.1:" + std::to_string(testing::closedPort());
    auto client = newHttpClient();
    for (const std::string& proxy : {"socks5://" + closed, "https://" + closed, "http://user:secret@" + closed}) {
        scopedEnv variable("http_proxy", proxy);
        scopedEnv none("no_proxy", "");
        auto got = client->get(server.url("/hop/0"), {}, kMiB);
        std::string note = proxyEnvironmentNote();
        EXPECT_EQ(note.find("secret"), std::string::npos) << note;
        EXPECT_EQ(note, "прокси из http_proxy не поддерживается (" + std::string(kStack) +
                            " знает только http:// без пароля): запросы идут напрямую");
        ASSERT_TRUE(got) << proxy << ": " << got.error().message;
        EXPECT_EQ(got->Body, "arrived");
    }
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// HTTPS checks the server's certificate against the system's trusted ones (OpenSSL's, which
// SSL_CERT_FILE may replace) and the certificate's names against the URL's host.
TEST(HttpClient, TrustsOnlyCertificatesThatVerify) {
    testing::sandbox folder;
    std::string cert = (folder / "cert.pem").string(), key = (folder / "key.pem").string();
    std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                       "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    httplib::SSLServer server(cert.c_str(), key.c_str());
    server.Get("/secure", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("secure", "text/plain");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    auto client = newHttpClient({.Timeout = 5000ms, .MaxRedirects = 10});
    std::string address = "https://127.0.0.1:" + std::to_string(port) + "/secure";

    auto untrusted = client->get(address, {}, kMiB);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().message, "GET 127.0.0.1: ошибка защищённого соединения");
    {
        scopedEnv trust("SSL_CERT_FILE", cert);
        auto trusted = client->get(address, {}, kMiB);
        ASSERT_TRUE(trusted) << trusted.error().message;
        EXPECT_EQ(trusted->Body, "secure");
        // A redirect there from plain HTTP, its scheme in capitals.
        loopbackServer plain([&](httplib::Server& s) {
            s.Get("/up", [&](const httplib::Request&, httplib::Response& response) {
                response.set_redirect("HTTPS://127.0.0.1:" + std::to_string(port) + "/secure", 301);
            });
        });
        auto upgraded = client->get(plain.url("/up"), {}, kMiB);
        ASSERT_TRUE(upgraded) << upgraded.error().message;
        EXPECT_EQ(upgraded->Body, "secure");
        // The same server under a name its certificate does not carry.
        auto misnamed = client->get("https://localhost:" + std::to_string(port) + "/secure", {}, kMiB);
        ASSERT_FALSE(misnamed);
        EXPECT_EQ(misnamed.error().message, "GET localhost: ошибка защищённого соединения");
    }
    server.stop();
    serving.join();
}
#endif

#ifndef _WIN32
// A peer on loopback that takes connections, keeps what it is sent and never answers.
class silentPeer {
public:
    silentPeer() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto* any = reinterpret_cast<sockaddr*>(&address);
        if (listening_ >= 0 && ::bind(listening_, any, size) == 0 && ::listen(listening_, 4) == 0 &&
            ::getsockname(listening_, any, &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~silentPeer() {
        if (connection_ >= 0) ::close(connection_);
        if (listening_ >= 0) ::close(listening_);
    }
    silentPeer(const silentPeer&) = delete;
    silentPeer& operator=(const silentPeer&) = delete;

    std::string port() const { return std::to_string(port_); }
    const std::string& received() const { return received_; }

    // Whether a connection came and its other side closed it within the limit.
    bool closedWithin(std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        auto readable = [&](int fd) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd wanted{fd, POLLIN, 0};
            return left.count() > 0 && ::poll(&wanted, 1, static_cast<int>(left.count())) > 0;
        };
        if (connection_ < 0) {
            if (!readable(listening_)) return false;
            connection_ = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection_ < 0) return false;
        }
        char buffer[4096];
        while (readable(connection_)) {
            ssize_t got = ::recv(connection_, buffer, sizeof buffer, 0);
            if (got <= 0) return true;  // closed, or reset
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        return false;
    }

private:
    int listening_ = -1;
    int connection_ = -1;
    int port_ = 0;
    std::string received_;
};

// A step that waits on the other side (the TLS handshake, a proxy's tunnel, the answer) and
// starts late in the request ends at the request's deadline, not a whole time limit after its
// start: the connection is closed as the request fails.
TEST(HttpClient, AStepStartedLateEndsAtTheDeadline) {
    loopbackServer late([](httplib::Server& s) {
        s.Get("/late", [](const httplib::Request& request, httplib::Response& response) {
            std::this_thread::sleep_for(3s);  // three quarters of the request's time
            response.set_redirect(request.get_param_value("to"), 302);
        });
    });
    silentPeer handshake, tunnel, answer;
    scopedEnv secureProxy("https_proxy", "http://127.0.0.1:" + tunnel.port());
    scopedEnv plainProxy("http_proxy", "");
    scopedEnv anyProxy("all_proxy", "");
    scopedEnv direct("no_proxy", "127.0.0.1");
    struct testCase {
        const char* step;
        silentPeer& peer;
        std::string target;
        std::string sent;  // how what the peer is sent begins
    };
    const testCase cases[] = {
        {"TLS handshake", handshake, "https://127.0.0.1:" + handshake.port() + "/secret", "\x16\x03"},
        {"proxy tunnel", tunnel, "https://127.0.0.2:" + std::to_string(testing::closedPort()) + "/secret",
         "CONNECT 127.0.0.2:"},
        {"answer", answer, "http://127.0.0.1:" + answer.port() + "/secret", "GET /secret HTTP/1.1"},
    };
    auto client = newHttpClient({.Timeout = 4000ms, .MaxRedirects = 10});
    std::vector<std::future<result<httpAnswer>>> runs;
    for (const testCase& each : cases)
        runs.push_back(std::async(std::launch::async, [&client, &late, &each] {
            return client->get(late.url("/late?to=" + each.target), {}, kMiB);
        }));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const testCase& each = cases[i];
        SCOPED_TRACE(each.step);
        auto got = runs[i].get();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, "GET 127.0.0.1: время ожидания истекло");
        // A limit of the whole request's length, started three seconds in, would hold it open
        // three seconds past the deadline.
        EXPECT_TRUE(each.peer.closedWithin(1500ms));
        EXPECT_TRUE(each.peer.received().starts_with(each.sent)) << each.peer.received().substr(0, 40);
    }
}
// A step that starts a few milliseconds before the deadline fails for the time, not for a
// connection cut short: httplib's waits, counted in whole milliseconds, never end before it.
TEST(HttpClient, AStepAtTheLastMomentFailsForTheTime) {
    loopbackServer late([](httplib::Server& s) {
        s.Get("/late", [](const httplib::Request& request, httplib::Response& response) {
            std::this_thread::sleep_for(995ms);
            response.set_redirect(request.get_param_value("to"), 302);
        });
    });
    silentPeer tunnel;
    scopedEnv secureProxy("https_proxy", "http://127.0.0.1:" + tunnel.port());
    scopedEnv plainProxy("http_proxy", "");
    scopedEnv anyProxy("all_proxy", "");
    scopedEnv direct("no_proxy", "127.0.0.1");
    auto client = newHttpClient({.Timeout = 1000ms});
    std::string target = "https://127.0.0.2:" + std::to_string(testing::closedPort()) + "/";
    auto got = client->get(late.url("/late?to=" + target), {}, kMiB);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "GET 127.0.0.1: время ожидания истекло");
}
#endif

TEST(HttpClient, ErrorsNameOnlyTheHost) {
    auto client = newHttpClient();
    std::string url = "http://me:hunter2@127.0.0.1:" + std::to_string(testing::closedPort()) + "/s/secret?c=1#f";
    auto got = client->get(url, {}, kMiB);
    ASSERT_FALSE(got);
    for (const char* secret : {"hunter2", "secret", "c=1", "me:"})
        EXPECT_EQ(got.error().message.find(secret), std::string::npos) << got.error().message;
    for (const std::string bad : {"", "::::", "ftp://127.0.0.1/x", "http://[::1/x", "file:///etc/passwd"}) {
        auto refused = client->get(bad, {}, kMiB);
        EXPECT_FALSE(refused) << bad;
    }
}

}  // namespace
}  // namespace zarn
