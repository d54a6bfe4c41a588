#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "account/subscription.h"
#include "support/loopback_server.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::loopbackServer;

const std::string kVless =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@de.example.com:443?type=ws&path=%2F%3F~~~&security=tls"
    "&sni=de.example.com#Germany%20%28acc_777777%29";
const std::string kTrojan = "trojan://p%3F%3F%3F@[2001:db8::7]:8443?security=tls&allowInsecure=1#Tokyo";
const std::string kPlain = kVless + "\r\n" + kTrojan + "\r\n\r\n";

std::string encode(std::string_view bytes, bool urlSafe, bool padded) {
    const char* alphabet = urlSafe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                   : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += alphabet[v >> shift & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        if (rest == 2) out += alphabet[v >> 6 & 63];
        if (padded) out += rest == 1 ? "==" : "=";
    }
    return out;
}

std::string wrap76(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 76) out += text.substr(i, 76) + "\r\n";
    return out;
}

std::vector<std::string> tagsOf(const std::vector<server>& servers) {
    std::vector<std::string> tags;
    for (const auto& s : servers) tags.push_back(s.Tag + " " + s.Remark);
    return tags;
}

// Every server as JSON, for comparing whole lists.
std::string dump(const std::vector<server>& servers) {
    std::string out;
    for (const auto& s : servers) out += toJSON(s).dump() + "\n";
    return out;
}

TEST(ParseSubscription, PlainDocumentInOrder) {
    auto servers = parseSubscription(kPlain);
    ASSERT_TRUE(servers) << servers.error().message;
    ASSERT_EQ(servers->size(), 2u);
    EXPECT_EQ(tagsOf(*servers), (std::vector<std::string>{"srv-0 Germany", "srv-1 Tokyo"}));
    EXPECT_EQ((*servers)[0].Protocol, "vless");
    EXPECT_EQ((*servers)[1].Protocol, "trojan");
    EXPECT_EQ((*servers)[1].Address, "2001:db8::7");
    EXPECT_EQ((*servers)[1].ID, "p???");
    EXPECT_TRUE((*servers)[1].Insecure);
}

TEST(ParseSubscription, EveryBase64FormGivesTheSameServers) {
    std::string standard = encode(kPlain, false, true);
    // Only a document whose encoding uses the 62nd and 63rd characters tells the alphabets apart.
    ASSERT_NE(standard.find_first_of("+/"), std::string::npos);
    ASSERT_NE(standard.find('='), std::string::npos);
    auto want = parseSubscription(kPlain);
    ASSERT_TRUE(want);
    const std::pair<std::string, std::string> forms[] = {
        {"standard, padded, wrapped at 76 with CRLF", wrap76(standard)},
        {"standard, unpadded", encode(kPlain, false, false)},
        {"URL-safe, padded", encode(kPlain, true, true)},
        {"URL-safe, unpadded", encode(kPlain, true, false)},
        {"URL-safe, unpadded, wrapped with LF", encode(kPlain, true, false).insert(40, "\n")},
        {"surrounded by Unicode blanks", "\xC2\xA0\t" + standard + "\xE2\x80\x83\n"},
    };
    for (const auto& [name, document] : forms) {
        auto got = parseSubscription(document);
        ASSERT_TRUE(got) << name << ": " << got.error().message;
        EXPECT_EQ(dump(*got), dump(*want)) << name;
    }
}

TEST(ParseSubscription, RejectedLinesTakeNoNumber) {
    std::string document = "vmess://eyJhZGQiOiJ4In0=\n" + kVless + "\n\n   \n trojan://pw@no-port.example.com \n" +
                           kTrojan + "\nnot a link at all\n";
    auto servers = parseSubscription(document);
    ASSERT_TRUE(servers) << servers.error().message;
    EXPECT_EQ(tagsOf(*servers), (std::vector<std::string>{"srv-0 Germany", "srv-1 Tokyo"}));
}

TEST(ParseSubscription, NoUsableLine) {
    const std::string documents[] = {
        "",
        "   \r\n\t",
        "vmess://abc\nss://def",
        "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>",
        "bm90IGEgbGluaw==",  // Base64 of "not a link"
        "@@@ not base64 @@@",
    };
    for (const auto& document : documents) {
        auto servers = parseSubscription(document);
        ASSERT_FALSE(servers) << document;
        EXPECT_EQ(servers.error().message, "в подписке нет ни одного сервера");
    }
}

// Hostile documents must parse in one pass without crashing; these finish in well under a
// second, and a quadratic step would make them take minutes.
TEST(ParseSubscription, HostileDocuments) {
    std::string manyLinks;
    for (int i = 0; i < 20000; ++i) manyLinks += "trojan://pw@h" + std::to_string(i) + ".example:443#n\n";
    auto many = parseSubscription(manyLinks);
    ASSERT_TRUE(many);
    ASSERT_EQ(many->size(), 20000u);
    EXPECT_EQ(many->back().Tag, "srv-19999");

    const std::size_t size = 4 * 1024 * 1024;
    const std::string oneLines[] = {
        kVless + "#" + std::string(size, ' ') + "x",
        "trojan://pw@h:1#" + std::string(size, '(') ,
        "trojan://pw@h:1#" + std::string(size / 8, ' ') + std::string(size / 2, 'a') + std::string(size / 8, '\t'),
        "trojan://pw@h:1?" + std::string(size, '&'),
        "trojan://pw@h:1?" + [&] {
            std::string q;
            while (q.size() < size) q += "type=%zz&";
            return q;
        }(),
        "trojan://" + std::string(size, '@') + "h:1",
        "trojan://pw@h:" + std::string(size, '9'),
        "vless://[" + std::string(size, ':'),
        std::string(size, 'A'),  // one Base64 line
    };
    for (const auto& line : oneLines) (void)parseSubscription(line);

    std::string garbage;
    for (std::size_t i = 0; i < 1 << 20; ++i) garbage += static_cast<char>((i * 2654435761u) >> 13);
    garbage += "\n" + kTrojan + "\n" + std::string("\0\xff\xfe\n", 4);
    auto mixed = parseSubscription(garbage);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->back().Remark, "Tokyo");
}

// A subscription host on loopback: counts requests, records the User-Agent, serves what the
// test puts in `bodies` (one per request, the last repeated).
struct fakeHost {
    std::vector<std::string> bodies;
    int status = 200;
    std::atomic<int> requests{0};
    std::string userAgent;
    std::string cookie;
    loopbackServer server{[this](httplib::Server& s) {
        s.Get("/sub/secret-token", [this](const httplib::Request& request, httplib::Response& response) {
            int n = requests++;
            userAgent = request.get_header_value("User-Agent");
            cookie = request.get_header_value("Cookie");
            response.status = status;
            response.set_header("Set-Cookie", "session=1; Path=/");
            response.set_content(bodies[std::min<std::size_t>(n, bodies.size() - 1)], "text/plain");
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/sub/secret-token", 302);
        });
    }};
    std::string url() const { return server.url("/sub/secret-token"); }
};

struct recordedPauses {
    std::vector<std::chrono::milliseconds> pauses;
    pauseFunction function() {
        return [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
    }
};

TEST(FetchServers, SameServersFromEveryServedForm) {
    auto client = newHttpClient();
    auto want = parseSubscription(kPlain);
    ASSERT_TRUE(want);
    for (const std::string& body :
         {kPlain, wrap76(encode(kPlain, false, true)), encode(kPlain, true, false)}) {
        fakeHost host;
        host.bodies = {body};
        recordedPauses pauses;
        auto got = fetchServers(*client, host.url(), pauses.function());
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(dump(*got), dump(*want));
        EXPECT_EQ(host.requests, 1);
        EXPECT_TRUE(pauses.pauses.empty());
        EXPECT_EQ(host.userAgent, "xray-client/1.0");
    }
}

TEST(FetchServers, RetriesWithPausesThenGivesTheLastError) {
    auto client = newHttpClient();
    fakeHost host;
    host.status = 503;
    host.bodies = {"<html><body>Service Unavailable</body></html>"};
    recordedPauses pauses;
    auto got = fetchServers(*client, host.url(), pauses.function());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "в подписке нет ни одного сервера");
    EXPECT_EQ(host.requests, 3);
    EXPECT_EQ(pauses.pauses, (std::vector<std::chrono::milliseconds>{1500ms, 1500ms}));
    EXPECT_EQ(host.cookie, "");  // the cookie set by the first answer is never sent back
}

TEST(FetchServers, StopsAtTheFirstGoodAttempt) {
    auto client = newHttpClient();
    fakeHost host;
    host.bodies = {"", "vmess://only", kPlain, "never served"};
    recordedPauses pauses;
    auto got = fetchServers(*client, host.url(), pauses.function());
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->size(), 2u);
    EXPECT_EQ(host.requests, 3);
    EXPECT_EQ(pauses.pauses.size(), 2u);
}

TEST(FetchServers, StatusIsNotExamined) {
    auto client = newHttpClient();
    fakeHost host;
    host.status = 500;
    host.bodies = {kPlain};
    auto got = tryFetchServers(*client, host.url());
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->size(), 2u);
}

TEST(FetchServers, FollowsRedirects) {
    auto client = newHttpClient();
    fakeHost host;
    host.bodies = {kPlain};
    auto got = tryFetchServers(*client, host.server.url("/moved"));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->size(), 2u);
}

TEST(FetchServers, TransportFailureNamesOnlyTheHost) {
    auto client = newHttpClient();
    std::string url = "http://user:pw@127.0.0.1:" + std::to_string(testing::closedPort()) + "/sub/secret-token?k=v";
    recordedPauses pauses;
    auto got = fetchServers(*client, url, pauses.function());
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message.find("127.0.0.1"), std::string::npos) << got.error().message;
    EXPECT_EQ(got.error().message.find("secret-token"), std::string::npos) << got.error().message;
    EXPECT_EQ(got.error().message.find("pw"), std::string::npos) << got.error().message;
    EXPECT_EQ(pauses.pauses.size(), 2u);
}

TEST(FetchServers, UnusableURLFailsTheAttempt) {
    auto client = newHttpClient();
    for (const std::string url : {"", "not a url", "ftp://127.0.0.1/sub", "http://[::1/sub"}) {
        auto got = tryFetchServers(*client, url);
        EXPECT_FALSE(got) << url;
    }
}

TEST(FetchServers, DocumentPastFourMiBIsCutWithoutError) {
    std::string body = kVless + "\n";
    std::string filler = "# " + std::string(1000, 'x') + "\n";
    while (body.size() + filler.size() <= 4 * 1024 * 1024) body += filler;
    body += std::string(4 * 1024 * 1024 - body.size() + 10, 'y') + "\n" + kTrojan + "\n";
    ASSERT_EQ(parseSubscription(body)->size(), 2u);

    auto client = newHttpClient();
    fakeHost host;
    host.bodies = {body};
    auto got = tryFetchServers(*client, host.url());
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(tagsOf(*got), (std::vector<std::string>{"srv-0 Germany"}));
}

}  // namespace
}  // namespace zarn
