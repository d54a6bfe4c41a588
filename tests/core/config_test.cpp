/*
 * Checks the JSON document that buildConfig writes for the core from a server and the backend's
 * routing answer. Most tests take both from makeServer and sampleRouting, change a field or two,
 * and read the result back through parsed(), so they compare values and not text. One test
 * compares the whole text, which fixes key order, indentation and escaping. The rule filter
 * decodeRule and the domain collector directDomains are also tested alone, because they treat a
 * disabled element differently: it gives no rule, yet its domains still count for the direct DNS
 * entry.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include "base/constants.h"

namespace zarn {
namespace {

// Fills Host and SNI for every kind of server, so a test can see which of them reach the document.
// Only the path depends on the transport: a bare name for grpc, a slash path for the others.
server makeServer(std::string protocol, std::string network, std::string security) {
    server s;
    s.Tag = "srv-1";
    s.Remark = "Франкфурт";
    s.Protocol = std::move(protocol);
    s.Address = "de.example.net";
    s.Port = 8443;
    s.ID = "0f9b2e1c-8f1a-4a55-9a3e-2c7d3b1e9f10";
    s.Network = std::move(network);
    s.Path = s.Network == "grpc" ? "tun" : "/ws";
    s.Host = "cdn.example.net";
    s.Security = std::move(security);
    s.SNI = "de.example.net";
    return s;
}

// Mixes usable and unusable elements so that the counts tell something. RuDirect yields two rules,
// the first and the last. Common also yields two, as null, the array and the string are dropped.
// That makes 4 rules with the Russian part on and 2 with it off.
routingAnswer sampleRouting() {
    routingAnswer r;
    r.Version = 7;
    r.Settings.DomainStrategy = "AsIs";
    r.Settings.DirectDNS = {"77.88.8.1", "1.1.1.1"};
    r.RuDirect = {
        R"({"id":"r1","remarks":"Банки","enabled":true,"outboundTag":"direct","domain":["geosite:category-bank-ru","sberbank.ru"],"type":"other"})",
        R"({"enabled":false,"outboundTag":"direct","domain":["disabled.example.ru"]})",
        R"(not json)",
        R"({"outboundTag":"direct","ip":["geoip:ru"],"locked":true})",
    };
    r.Common = {
        R"({"outboundTag":"block","domain":["geosite:private"],"enabled":"yes"})",
        R"(null)",
        R"([1,2])",
        R"("text")",
        R"({"port":"443","network":"udp","outboundTag":"block","weight":1.50,"x":2.0,"big":12345678901234567890})",
    };
    return r;
}

// Uses EXPECT because a fatal ASSERT is not possible in a function that returns a value. On
// failure it returns an empty document, so the caller's checks fail instead of reading a missing
// result.
sortedJSON parsed(const result<std::string>& text) {
    EXPECT_TRUE(text);
    return text ? sortedJSON::parse(*text) : sortedJSON();
}

TEST(BuildConfig, FixedPartsForEveryServerKind) {
    routingAnswer routing = sampleRouting();
    // Without a routing answer there are no rules and no direct DNS entry, even when ruDirect is
    // true, and the strategy falls back to IPIfNonMatch. With one, the strategy comes from its
    // settings.
    const struct {
        server s;
        const routingAnswer* routing;
        bool ruDirect;
        std::size_t rules;
        bool directEntry;
        const char* strategy;
    } cases[] = {
        {makeServer("vless", "tcp", "none"), nullptr, true, 0, false, "IPIfNonMatch"},
        {makeServer("vless", "ws", "tls"), &routing, true, 4, true, "AsIs"},
        {makeServer("vless", "grpc", "tls"), &routing, false, 2, false, "AsIs"},
        {makeServer("trojan", "tcp", "tls"), &routing, true, 4, true, "AsIs"},
        {makeServer("trojan", "ws", "none"), nullptr, false, 0, false, "IPIfNonMatch"},
        {makeServer("trojan", "grpc", "none"), &routing, false, 2, false, "AsIs"},
    };
    for (const auto& [s, routing, ruDirect, rules, directEntry, strategy] : cases) {
        SCOPED_TRACE(s.Protocol + "/" + s.Network + "/" + s.Security + (ruDirect ? " on" : " off"));
        sortedJSON doc = parsed(buildConfig(routing, s, ruDirect));
        EXPECT_EQ(doc.size(), 5u);
        EXPECT_EQ(doc["log"], sortedJSON::parse(R"({"loglevel":"warning"})"));
        EXPECT_EQ(doc["dns"]["queryStrategy"], "UseIPv4");
        sortedJSON servers = doc["dns"]["servers"];
        // Fatal, because the next lines index from the end and need at least two elements.
        ASSERT_EQ(servers.size(), directEntry ? 3u : 2u);
        // Counting from the end works with and without the direct entry, which goes first: the
        // resolver is at index 1 of 3 or at index 0 of 2.
        EXPECT_EQ(servers[servers.size() - 2], kResolverURL);
        EXPECT_EQ(servers.back(), "localhost");
        EXPECT_EQ(doc["inbounds"], sortedJSON::parse(R"([
            {"tag":"socks","listen":"127.0.0.1","port":10831,"protocol":"socks","settings":{"auth":"noauth","udp":true},
             "sniffing":{"enabled":true,"destOverride":["http","tls"]}},
            {"tag":"http","listen":"127.0.0.1","port":10832,"protocol":"http",
             "sniffing":{"enabled":true,"destOverride":["http","tls"]}}])"));
        ASSERT_EQ(doc["outbounds"].size(), 3u);
        EXPECT_EQ(doc["outbounds"][0]["tag"], "proxy");
        EXPECT_EQ(doc["outbounds"][0]["protocol"], s.Protocol);
        EXPECT_EQ(doc["outbounds"][0]["streamSettings"]["network"], s.Network);
        EXPECT_EQ(doc["outbounds"][1], sortedJSON::parse(R"({"tag":"direct","protocol":"freedom"})"));
        EXPECT_EQ(doc["outbounds"][2], sortedJSON::parse(R"({"tag":"block","protocol":"blackhole"})"));
        EXPECT_EQ(doc["routing"]["domainStrategy"], strategy);
        ASSERT_TRUE(doc["routing"]["rules"].is_array());
        EXPECT_EQ(doc["routing"]["rules"].size(), rules);
    }
}

TEST(BuildConfig, WholeDocumentInItsWrittenForm) {
    routingAnswer routing = sampleRouting();
    server s = makeServer("vless", "ws", "tls");
    s.Flow = "";
    s.Path = "/ws?a=1&b=<2>";
    // Details to keep when editing: keys are sorted at each level, the empty flow leaves no key in
    // the user entry, and no newline follows the last brace. disabled.example.ru is listed under
    // the DNS domains although its rule is absent. Numbers are normalised, 1.50 to 1.5 and 2.0 to
    // 2, while the 20-digit integer keeps all its digits.
    const std::string expected = std::string(R"({
  "dns": {
    "queryStrategy": "UseIPv4",
    "servers": [
      {
        "address": "77.88.8.1",
        "domains": [
          "geosite:category-bank-ru",
          "sberbank.ru",
          "disabled.example.ru"
        ],
        "skipFallback": true
      },
      ")") + std::string(kResolverURL) + R"(",
      "localhost"
    ]
  },
  "inbounds": [
    {
      "listen": "127.0.0.1",
      "port": 10831,
      "protocol": "socks",
      "settings": {
        "auth": "noauth",
        "udp": true
      },
      "sniffing": {
        "destOverride": [
          "http",
          "tls"
        ],
        "enabled": true
      },
      "tag": "socks"
    },
    {
      "listen": "127.0.0.1",
      "port": 10832,
      "protocol": "http",
      "sniffing": {
        "destOverride": [
          "http",
          "tls"
        ],
        "enabled": true
      },
      "tag": "http"
    }
  ],
  "log": {
    "loglevel": "warning"
  },
  "outbounds": [
    {
      "protocol": "vless",
      "settings": {
        "vnext": [
          {
            "address": "de.example.net",
            "port": 8443,
            "users": [
              {
                "encryption": "none",
                "id": "0f9b2e1c-8f1a-4a55-9a3e-2c7d3b1e9f10"
              }
            ]
          }
        ]
      },
      "streamSettings": {
        "network": "ws",
        "security": "tls",
        "tlsSettings": {
          "allowInsecure": false,
          "serverName": "de.example.net"
        },
        "wsSettings": {
          "headers": {
            "Host": "cdn.example.net"
          },
          "path": "/ws?a=1\u0026b=\u003c2\u003e"
        }
      },
      "tag": "proxy"
    },
    {
      "protocol": "freedom",
      "tag": "direct"
    },
    {
      "protocol": "blackhole",
      "tag": "block"
    }
  ],
  "routing": {
    "domainStrategy": "AsIs",
    "rules": [
      {
        "domain": [
          "geosite:category-bank-ru",
          "sberbank.ru"
        ],
        "outboundTag": "direct",
        "type": "field"
      },
      {
        "ip": [
          "geoip:ru"
        ],
        "outboundTag": "direct",
        "type": "field"
      },
      {
        "domain": [
          "geosite:private"
        ],
        "outboundTag": "block",
        "type": "field"
      },
      {
        "big": 12345678901234567890,
        "network": "udp",
        "outboundTag": "block",
        "port": "443",
        "type": "field",
        "weight": 1.5,
        "x": 2
      }
    ]
  }
})";
    auto text = buildConfig(&routing, s, true);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, expected);
}

TEST(BuildConfig, RoutingEdgeCases) {
    server s = makeServer("trojan", "tcp", "tls");
    // Both lambdas return by value. The plain auto return type copies the array out of the
    // temporary document, where a returned reference would dangle.
    auto rulesOf = [&s](const routingAnswer& r, bool on) { return parsed(buildConfig(&r, s, on))["routing"]["rules"]; };
    auto dnsOf = [&s](const routingAnswer& r, bool on) { return parsed(buildConfig(&r, s, on))["dns"]["servers"]; };

    routingAnswer routing = sampleRouting();
    // Switch off: only the common rules, no direct entry although ru_direct names direct domains.
    sortedJSON off = rulesOf(routing, false);
    // Two of the five common elements survive, and the one with "enabled":"yes" comes first
    // because the order of the input is kept.
    ASSERT_EQ(off.size(), 2u);
    EXPECT_EQ(off[0]["domain"][0], "geosite:private");
    EXPECT_EQ(dnsOf(routing, false).size(), 2u);

    // "enabled" of another kind keeps the rule and is removed; "type" is always "field".
    EXPECT_FALSE(off[0].contains("enabled"));
    EXPECT_EQ(rulesOf(routing, true)[0]["type"], "field");
    for (const sortedJSON& rule : rulesOf(routing, true))
        for (const char* gone : {"enabled", "remarks", "id", "locked"}) EXPECT_FALSE(rule.contains(gone)) << gone;

    // Direct DNS falls back when the backend gives none; only the first entry is used otherwise.
    routing.Settings.DirectDNS.clear();
    EXPECT_EQ(dnsOf(routing, true)[0]["address"], "77.88.8.8");
    routing.Settings.DomainStrategy.clear();
    EXPECT_EQ(parsed(buildConfig(&routing, s, true))["routing"]["domainStrategy"], "IPIfNonMatch");

    // No ru_direct element sends domains direct: no direct entry, its rules still come first.
    routingAnswer noDirect;
    // Neither element gives a direct domain: the first goes to another outbound, the second has an
    // empty list. Both remain valid rules, so with the common one there are 3, and port 25 ends up
    // at index 2.
    noDirect.RuDirect = {R"({"outboundTag":"proxy","domain":["example.ru"]})", R"({"outboundTag":"direct","domain":[]})"};
    noDirect.Common = {R"({"outboundTag":"block","port":25})"};
    EXPECT_EQ(dnsOf(noDirect, true).size(), 2u);
    sortedJSON ordered = rulesOf(noDirect, true);
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0]["outboundTag"], "proxy");
    EXPECT_EQ(ordered[2]["port"], 25);

    // Every rule dropped: an empty array, never null.
    routingAnswer dropped;
    // Each entry fails in its own way: null and an array are not objects, one rule is switched
    // off, and the empty string and the lone brace do not parse.
    dropped.RuDirect = {"null", R"({"enabled":false})"};
    dropped.Common = {"[]", "", "{"};
    auto text = buildConfig(&dropped, s, true);
    ASSERT_TRUE(text);
    // Searches the text itself, since the spelling of the empty array in the written document is
    // what matters here.
    EXPECT_NE(text->find("\"rules\": []"), std::string::npos);
}

// Only the boolean false drops a rule; the string "false" and the number 0 keep it. The rule loses
// enabled, remarks, id and locked, and its type becomes "field" whatever it was. Input that is not
// a complete JSON object gives no rule, while spaces around an object do no harm.
TEST(DecodeRule, KeepsEnabledRulesAndNormalisesThem) {
    const struct {
        const char* raw;
        const char* rule;  // nullptr: dropped
    } cases[] = {
        {R"({"enabled":false,"domain":["a.ru"]})", nullptr},
        {R"({"enabled":true,"domain":["a.ru"]})", R"({"domain":["a.ru"],"type":"field"})"},
        {R"({"enabled":"false","domain":["a.ru"]})", R"({"domain":["a.ru"],"type":"field"})"},
        {R"({"enabled":0})", R"({"type":"field"})"},
        {R"({"type":"chinaip","remarks":"x","id":5,"locked":false,"ip":["1.2.3.4"]})", R"({"ip":["1.2.3.4"],"type":"field"})"},
        {R"(  {"b":1, "a":{"d":2,"c":3}}  )", R"({"a":{"c":3,"d":2},"b":1,"type":"field"})"},
        {"null", nullptr},
        {"[]", nullptr},
        {"\"rule\"", nullptr},
        {"42", nullptr},
        {"{\"a\":", nullptr},
        {"", nullptr},
    };
    for (const auto& [raw, rule] : cases) {
        auto decoded = decodeRule(raw);
        // A nullptr expectation must be handled before the comparison below, which would pass it
        // to the parser.
        if (!rule) {
            EXPECT_FALSE(decoded) << raw;
            continue;
        }
        ASSERT_TRUE(decoded) << raw;
        EXPECT_EQ(*decoded, sortedJSON::parse(rule)) << raw;
    }
}

// One wrong type rejects the whole element: the 5 beside "ok.ru" loses that name too. The tag is
// compared with case, so "Direct" does not match.
TEST(DirectDomains, CollectsDirectDomainsOfReadableElements) {
    routingAnswer r;
    r.RuDirect = {
        R"({"outboundTag":"direct","domain":["a.ru","b.ru"," a.ru ","a.ru"]})",
        R"({"outboundTag":"direct","domain":["off.ru"],"enabled":false})",
        R"({"outboundTag":"Direct","domain":["case.ru"]})",
        R"({"outboundTag":"direct","domain":"not-a-list.ru"})",
        R"({"outboundTag":"direct","domain":["ok.ru",5]})",
        R"({"outboundTag":1,"domain":["num.ru"]})",
        R"({"outboundTag":"direct","domain":null})",
        R"(["direct"])",
        R"({"outboundTag":"direct","domain":["last.ru"]})",
    };
    // Names are taken as written and in order, without trimming or removing duplicates, so " a.ru
    // " and the second "a.ru" both stay. The disabled element contributes off.ru. Three elements
    // pass, with 4 + 1 + 1 = 6 names.
    EXPECT_EQ(directDomains(&r, true), (std::vector<std::string>{"a.ru", "b.ru", " a.ru ", "a.ru", "off.ru", "last.ru"}));
    EXPECT_TRUE(directDomains(&r, false).empty());
    EXPECT_TRUE(directDomains(nullptr, true).empty());
}

// Asks for a security kind that the outbound builder refuses. The message must arrive word for
// word, with no prefix from buildConfig, and no partial document may be returned.
TEST(BuildConfig, PassesTheOutboundErrorOnUnchanged) {
    routingAnswer routing = sampleRouting();
    auto text = buildConfig(&routing, makeServer("vless", "tcp", "reality"), true);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "reality пока не поддерживается");
}

}  // namespace
}  // namespace zarn
