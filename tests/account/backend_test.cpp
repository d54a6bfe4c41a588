/*
 * Runs the account backend client against an HTTP server on loopback and checks both directions:
 * the exact bytes it sends and what it makes of good, odd and broken answers. A test sets an
 * answer through the fixture, calls the client, then looks at the returned result and, where the
 * request matters, at the last one recorded. The join-code, start and routing calls differ in
 * strictness, so the same oddity can pass in one and fail in another. The last test has no server
 * and covers the transport's own errors.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

#include "account/backend.h"
#include "base/constants.h"
#include "base/format.h"
#include "support/loopback_server.h"

namespace zarn {
namespace {

using testing::loopbackServer;

// Must stay equal to the android_id spelled out in kDeviceFields, since request bodies are
// compared as whole strings.
constexpr const char* kDevice = "0123456789abcdef";

// The account backend on loopback: every request is recorded, every answer is the one the test set.
struct fakeBackend {
    struct request {
        std::string method, path, contentType, body;
    };
    // The handler runs on a server thread while last() reads from the test's thread.
    std::mutex lock;
    std::vector<request> requests;
    // These three are set between client calls, not during one: BackendTest::answer writes them
    // without taking the lock.
    int status = 200;
    std::string answer = "{}";
    std::string answerType = "application/json";

    // Declared last, so the lock, the list and the answer exist before a request can reach the
    // handler and are destroyed after the server.
    loopbackServer server{[this](httplib::Server& s) {
        auto handle = [this](const httplib::Request& in, httplib::Response& out) {
            std::lock_guard guard(lock);
            requests.push_back({in.method, in.path, in.get_header_value("Content-Type"), in.body});
            out.status = status;
            out.set_content(answer, answerType.c_str());
        };
        // The patterns match every path, so a request to a wrong one is still recorded and fails
        // the test's path check with the actual path shown.
        s.Post(".*", handle);
        s.Get(".*", handle);
    }};

    // The base has a path of its own, so the tests also see that the client appends to it:
    // "/derozediz" plus "/api/v1/start".
    std::string base() const { return server.url("/derozediz"); }
    // Returns a copy, so the result stays valid when later requests grow the list. Needs at least
    // one recorded request, as back() on an empty vector is undefined.
    request last() {
        std::lock_guard guard(lock);
        return requests.back();
    }
};

// The order of the members matters: the client is built from the backend's URL and a reference to
// the HTTP client, so both must come before it.
struct BackendTest : ::testing::Test {
    std::unique_ptr<httpClient> http = newHttpClient();
    fakeBackend backend;
    backendClient client{backend.base(), *http, kDevice};

    // Stays in force until the next call, so several client calls can be made against one answer.
    void answer(int status, std::string body, std::string type = "application/json") {
        backend.status = status;
        backend.answer = std::move(body);
        backend.answerType = std::move(type);
    }
};

// Ends with a comma so that a test can put "code" between app_version and device_brand, its place
// in byte order. The version comes from the constant, so raising it doesn't break the comparisons.
const std::string kDeviceFields =
    format(R"("android_id":"0123456789abcdef","android_release":"windows","app_version":"%s",)", kVersion);
const std::string kDeviceBody = "{" + kDeviceFields + R"("device_brand":"PC","device_model":"Windows","source":"desktop"})";

TEST_F(BackendTest, JoinCodeRequestCarriesTheDeviceFieldsInByteOrder) {
    answer(200, R"({"status":"ok","code":"123456","ttl_seconds":300})");
    auto got = client.requestJoinCode();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->Code, "123456");
    EXPECT_EQ(got->TTLSeconds, 300);
    auto sent = backend.last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/derozediz/api/v1/link/request");
    EXPECT_EQ(sent.contentType, "application/json");
    // Compared as text, not as parsed JSON, so key order and spacing count too.
    EXPECT_EQ(sent.body, kDeviceBody);
}

TEST_F(BackendTest, StatusRequestAddsTheCodeEscaped) {
    answer(200, R"({"status":"ok","subscription_url":""})");
    // Holds the three characters that must leave as escapes: < is 3c, > is 3e and & is 26 in
    // hexadecimal.
    auto got = client.joinStatus("12<3>&4");
    ASSERT_TRUE(got) << got.error().message;  // no subscription yet is still a good answer
    EXPECT_EQ(got->SubscriptionURL, "");
    auto sent = backend.last();
    EXPECT_EQ(sent.path, "/derozediz/api/v1/link/status");
    EXPECT_EQ(sent.body,
              "{" + kDeviceFields + R"("code":"12\u003c3\u003e\u00264","device_brand":"PC","device_model":"Windows","source":"desktop"})");
}

TEST_F(BackendTest, StartRequest) {
    answer(200, R"({"status":"ok","subscription_url":"https://sub.example/s/abc","subscription_name":"Plan",)"
                R"("username":"ivan","days_left":12,"routing_version":3,"message":"hi"})");
    auto got = client.refreshSubscription();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->SubscriptionURL, "https://sub.example/s/abc");
    EXPECT_EQ(got->SubscriptionName, "Plan");
    EXPECT_EQ(got->Username, "ivan");
    EXPECT_EQ(got->DaysLeft, 12);
    EXPECT_EQ(got->RoutingVersion, 3);
    EXPECT_EQ(backend.last().path, "/derozediz/api/v1/start");
    EXPECT_EQ(backend.last().body, kDeviceBody);
}

// A code counts as issued only when status is exactly "ok" and code is not empty; the HTTP status
// doesn't decide, as the 500 with a good body shows. Otherwise the error joins the answer's status
// and message with a space, so an empty object leaves two spaces after the colon.
TEST_F(BackendTest, JoinCodeAnswers) {
    struct answerCase {
        std::string name;
        int status;
        std::string body;
        std::string type;
        std::optional<std::string> code;  // nullopt: fails with `error`
        std::string error;
    };
    // Keys match in any case and a later duplicate replaces an earlier one, so "code":"1" followed
    // by "CODE":"2" gives 2. Values are not converted: a number for code or 1.5 for ttl_seconds
    // fails the whole answer, and the error names the field.
    const answerCase cases[] = {
        {"issued", 200, R"({"status":"ok","code":"654321"})", "application/json", "654321", ""},
        {"keys in any case", 200, R"({"STATUS":"ok","Code":"111111","Ttl_Seconds":5})", "application/json", "111111",
         ""},
        {"later key wins", 200, R"({"code":"1","CODE":"2","status":"ok"})", "application/json", "2", ""},
        {"unknown keys ignored", 200, R"({"status":"ok","code":"3","extra":{"a":[1,2]}})", "application/json", "3",
         ""},
        {"error status with a JSON body", 500, R"({"status":"ok","code":"777777"})", "application/json", "777777",
         ""},
        {"ok without code", 200, R"({"status":"ok","code":""})", "application/json", std::nullopt,
         "код не выдан: ok "},
        {"status compared exactly", 200, R"({"status":"OK","code":"1","message":"later"})", "application/json",
         std::nullopt, "код не выдан: OK later"},
        {"refused", 429, R"({"status":"error","message":"слишком часто"})", "application/json", std::nullopt,
         "код не выдан: error слишком часто"},
        {"nothing at all", 200, R"({})", "application/json", std::nullopt, "код не выдан:  "},
        {"HTML error page", 500, "<html><body>Internal Server Error</body></html>", "text/html", std::nullopt,
         "ответ не JSON"},
        {"empty body", 200, "", "text/plain", std::nullopt, "пустой ответ"},
        {"truncated", 200, R"({"status":"ok","code":"12)", "application/json", std::nullopt, "ответ не JSON"},
        {"trailing bytes", 200, R"({"status":"ok","code":"1"} x)", "application/json", std::nullopt,
         "ответ не JSON"},
        {"array instead of object", 200, R"([{"status":"ok"}])", "application/json", std::nullopt,
         "ответ не объект JSON"},
        {"wrong type", 200, R"({"status":"ok","code":123456})", "application/json", std::nullopt,
         "в ответе поле \"code\" не того типа"},
        {"fraction for an integer", 200, R"({"status":"ok","code":"1","ttl_seconds":1.5})", "application/json",
         std::nullopt, "в ответе поле \"ttl_seconds\" не того типа"},
    };
    for (const auto& [name, status, body, type, code, error] : cases) {
        SCOPED_TRACE(name);
        answer(status, body, type);
        auto got = client.requestJoinCode();
        if (code) {
            // A failed ASSERT leaves the whole test, so the rows after it don't run; a failed
            // EXPECT goes on to the next row.
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(got->Code, *code);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, error);
        }
    }
}

TEST_F(BackendTest, DaysLeftNullAbsentAndZero) {
    // Null and absent both mean no value, which must stay distinct from 0 days. In the last row
    // the later null clears the 5 read before it. Four of the five rows have no status, which this
    // call, unlike the join code, accepts.
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {R"({"days_left":null})", std::nullopt},
        {R"({"status":"ok"})", std::nullopt},
        {R"({"days_left":0})", 0},
        {R"({"Days_Left":30})", 30},
        {R"({"days_left":5,"days_left":null})", std::nullopt},
    };
    for (const auto& [body, want] : cases) {
        answer(200, body);
        auto got = client.refreshSubscription();
        ASSERT_TRUE(got) << body << ": " << got.error().message;
        EXPECT_EQ(got->DaysLeft, want) << body;
    }
    // A number in quotes is a type error, not a 5.
    answer(200, R"({"days_left":"5"})");
    EXPECT_FALSE(client.refreshSubscription());
}

const std::string kRouting =
    "{\"version\": 7, \"Settings\": {\"domain_strategy\": \"IPIfNonMatch\", \"DIRECT_DNS\": [\"77.88.8.8\", "
    "\"1.1.1.1\"]},\n"
    " \"ru_direct\": [ {\"outboundTag\":\"direct\", \"domain\": [\"domain:ru\", \"a\\u003cb\"], \"enabled\":true} ,\n"
    "  {\"remarks\":\"\\u00e9\",\"ip\":[\"10.0.0.0/8\"]}],\n"
    " \"common\": [{ \"outboundTag\" : \"block\", \"domain\":[\"geosite:category-ads\"], \"extra\": {\"deep\": [1, "
    "{\"x\": null}]} }]}";

TEST_F(BackendTest, RoutingRulesKeptByteForByte) {
    answer(200, kRouting + "\n\x00garbage after the answer", "application/json");
    auto got = client.fetchRouting();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->Version, 7);
    EXPECT_EQ(got->Settings.DomainStrategy, "IPIfNonMatch");
    EXPECT_EQ(got->Settings.DirectDNS, (std::vector<std::string>{"77.88.8.8", "1.1.1.1"}));
    // Each rule runs from its opening to its closing brace with the inner spacing intact; the
    // blanks and commas between rules are gone.
    EXPECT_EQ(got->RuDirect,
              (std::vector<std::string>{
                  R"({"outboundTag":"direct", "domain": ["domain:ru", "a\u003cb"], "enabled":true})",
                  R"({"remarks":"\u00e9","ip":["10.0.0.0/8"]})"}));
    EXPECT_EQ(got->Common,
              (std::vector<std::string>{
                  R"({ "outboundTag" : "block", "domain":["geosite:category-ads"], "extra": {"deep": [1, {"x": null}]} })"}));
    auto sent = backend.last();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/derozediz/api/v1/routing");
    // A GET carries neither a body nor a Content-Type; a header that is absent reads as an empty
    // string.
    EXPECT_EQ(sent.body, "");
    EXPECT_EQ(sent.contentType, "");
}

TEST_F(BackendTest, RoutingAnswers) {
    // Well-formed JSON just over 1 MiB, so its size is the reason it is refused, with the same
    // message as broken JSON. Each added rule ends in a comma, hence the empty object before the
    // closing bracket.
    std::string big = R"({"version":1,"common":[)";
    while (big.size() <= 1024 * 1024) big += R"({"domain":["domain:example.com"]},)";
    big += R"({}]})";
    const std::pair<std::string, std::string> failures[] = {
        {"", "пустой ответ"},
        {"<html>Bad Gateway</html>", "ответ не JSON"},
        {big, "ответ не JSON"},
        {R"({"version":1,"common":{"a":1}})", "в ответе поле \"common\" не того типа"},
        {R"({"settings":{"direct_dns":"8.8.8.8"}})", "в ответе поле \"direct_dns\" не того типа"},
        {R"("text")", "ответ не объект JSON"},
    };
    for (const auto& [body, error] : failures) {
        // Sent with status 500, yet the errors expected are about the body: the HTTP status is not
        // what gets reported.
        answer(500, body);
        auto got = client.fetchRouting();
        // Only the first 80 bytes are printed, or a failure on the big answer would dump a
        // megabyte.
        ASSERT_FALSE(got) << body.substr(0, 80);
        EXPECT_EQ(got.error().message, error) << body.substr(0, 80);
    }
    // Reading stops at the end of the first object, so the version is 2 and not 3, whereas a join
    // code answer with trailing bytes is refused. A null list is no type error.
    answer(500, R"({"version":2,"common":[],"ru_direct":null}{"version":3})");
    auto got = client.fetchRouting();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->Version, 2);
    EXPECT_TRUE(got->Common.empty());
}

TEST_F(BackendTest, HostileAnswersAreSurvived) {
    // Far below the 1 MiB that RoutingAnswers goes over, so it is the depth that gets these
    // answers refused.
    const std::string deep = std::string(40000, '[') + std::string(40000, ']');  // about 80 KB
    {
        SCOPED_TRACE("nesting deeper than 64 levels is refused wherever it is");
        answer(200, R"({"version":1,"common":[{"domain":)" + deep + "}]}");
        auto routing = client.fetchRouting();
        ASSERT_FALSE(routing);
        EXPECT_EQ(routing.error().message, "ответ не JSON: вложен глубже 64 уровней");
        // Here the nesting sits under a key that the client otherwise ignores; that doesn't exempt
        // it from the limit.
        answer(200, R"({"status":"ok","extra":)" + deep + "}");
        EXPECT_FALSE(client.refreshSubscription());
        EXPECT_FALSE(client.requestJoinCode());
        // 64 levels pass: the answer, "common", the rule and 61 lists inside it.
        answer(200, R"({"common":[{"x":)" + std::string(61, '[') + std::string(61, ']') + "}]}");
        EXPECT_TRUE(client.fetchRouting());
        // One list more: 3 + 62 = 65 levels.
        answer(200, R"({"common":[{"x":)" + std::string(62, '[') + std::string(62, ']') + "}]}");
        EXPECT_FALSE(client.fetchRouting());
        // What follows the answer is not read, however deep.
        answer(200, R"({"version":4})" + deep);
        EXPECT_TRUE(client.fetchRouting());
    }
    {
        SCOPED_TRACE("an element that is not an object is dropped alone");
        // The remaining objects keep their order. Compare "common" being an object itself, which
        // fails the whole answer in RoutingAnswers.
        answer(200, R"({"ru_direct":[1,{"a":1},"x",null,[2],{"b":2}],"common":[true,{"c":3}]})");
        auto routing = client.fetchRouting();
        ASSERT_TRUE(routing) << routing.error().message;
        EXPECT_EQ(routing->RuDirect, (std::vector<std::string>{R"({"a":1})", R"({"b":2})"}));
        EXPECT_EQ(routing->Common, (std::vector<std::string>{R"({"c":3})"}));
    }
    {
        SCOPED_TRACE("bytes that are not UTF-8 become U+FFFD");
        // The literal is split after \xff because a hex escape takes in every hex digit that
        // follows, and "34" would become part of it.
        answer(200, "{\"status\":\"ok\",\"code\":\"12\xff" "34\",\"message\":\"\xd0\"}");
        auto code = client.requestJoinCode();
        ASSERT_TRUE(code) << code.error().message;
        EXPECT_EQ(code->Code, "12\uFFFD34");
        // The stray \xd0 is followed by the first byte of "в", which can't continue it, so it
        // alone is replaced and the letter survives.
        answer(200, "{\"subscription_url\":\"https://sub/x\",\"subscription_name\":\"Сер\xd0вер\"}");
        auto start = client.refreshSubscription();
        ASSERT_TRUE(start) << start.error().message;
        EXPECT_EQ(start->SubscriptionName, "Сер\uFFFDвер");
        // \xc0\xaf is an overlong form of "/", which UTF-8 forbids; each of the two bytes gets its
        // own U+FFFD. This is a case where a kept rule differs from the bytes received.
        answer(200, "{\"common\":[{\"domain\":[\"\xc0\xafx\"]}]}");
        auto routing = client.fetchRouting();
        ASSERT_TRUE(routing) << routing.error().message;
        EXPECT_EQ(routing->Common, std::vector<std::string>{"{\"domain\":[\"\uFFFD\uFFFDx\"]}"});
    }
    {
        SCOPED_TRACE("escapes of lone surrogates become U+FFFD");
        // The escape ends after four digits, so "34" is plain text. In the message the backslash
        // itself is escaped, so what follows is no surrogate and must come through as text.
        answer(200, R"({"status":"ok","code":"12\ud80034","message":"\\ud800"})");
        auto code = client.requestJoinCode();
        ASSERT_TRUE(code) << code.error().message;
        EXPECT_EQ(code->Code, "12\uFFFD34");
        EXPECT_EQ(code->Message, R"(\ud800)");
        // A low surrogate with nothing before it is replaced, while the proper pair d83d, de00
        // still joins into one character.
        answer(200, R"({"subscription_url":"https://sub/x","username":"\udc00a\ud83d\ude00"})");
        auto start = client.refreshSubscription();
        ASSERT_TRUE(start) << start.error().message;
        EXPECT_EQ(start->Username, "\uFFFDa😀");
        answer(200, R"({"settings":{"direct_dns":["\ud800\u0031"]},"common":[{"domain":["\udbff"]}]})");
        auto routing = client.fetchRouting();
        ASSERT_TRUE(routing) << routing.error().message;
        EXPECT_EQ(routing->Settings.DirectDNS, std::vector<std::string>{"\uFFFD1"});
        EXPECT_EQ(routing->Common, std::vector<std::string>{R"({"domain":["\ufffd"]})"});
    }
    {
        SCOPED_TRACE("a join code's lifetime is clamped to a day");
        // The lifetimes are text so they go into the JSON as written. Out-of-range values are
        // pulled to the nearest bound, -5 to 0 and 86401 to 86400, and the largest 64-bit integer
        // must still read as a number.
        const std::pair<std::string, std::int64_t> cases[] = {
            {"-5", 0}, {"0", 0}, {"300", 300}, {"86400", 86400}, {"86401", 86400}, {"9223372036854775807", 86400},
        };
        for (const auto& [ttl, want] : cases) {
            answer(200, R"({"status":"ok","code":"1","ttl_seconds":)" + ttl + "}");
            auto code = client.requestJoinCode();
            ASSERT_TRUE(code) << ttl;
            EXPECT_EQ(code->TTLSeconds, want) << ttl;
        }
    }
}

TEST(Backend, TransportErrorsComeBackUnchanged) {
    auto http = newHttpClient();
    // Nothing listens on this port, so both calls fail before there is any answer to parse.
    backendClient client("http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/derozediz", *http, kDevice);
    auto code = client.requestJoinCode();
    auto routing = client.fetchRouting();
    ASSERT_FALSE(code);
    ASSERT_FALSE(routing);
    // Only the start is compared, as the rest depends on the system's error text. The message
    // names the method and the host, without the port.
    EXPECT_TRUE(code.error().message.starts_with("POST 127.0.0.1: ")) << code.error().message;
    EXPECT_TRUE(routing.error().message.starts_with("GET 127.0.0.1: ")) << routing.error().message;
}

}  // namespace
}  // namespace zarn
