// The real core reads what we write: every document that an outbound can make, and the geo data
// files with every named list and real entries in each.
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/real_core.h"
#include "support/wait.h"

namespace zarn::testing {
namespace {

using namespace std::chrono_literals;

// Every named list in the geo data files, with a name or address that it holds.
const struct {
    const char* list;
    const char* host;
} kGeoLists[] = {
    {"geoip:private", "10.1.2.3"},
    {"geoip:ru", "77.88.8.8"},
    {"geosite:private", "router.lan"},
    {"geosite:category-ru", "vk.com"},
    {"geosite:category-retail-ru", "www.5ka.ru"},
    {"geosite:category-forums-ru", "pikabu.ru"},
    {"geosite:category-ecommerce-ru", "www.ozon.ru"},
    {"geosite:category-bank-ru", "online.sberbank.ru"},
    {"geosite:category-travel-ru", "pass.rzd.ru"},
    {"geosite:category-medicine-ru", "invitro.ru"},
    {"geosite:category-entertainment-ru", "hd.kinopoisk.ru"},
    {"geosite:category-media-ru", "ria.ru"},
    {"geosite:category-education-ru", "www.hse.ru"},
    {"geosite:category-tech-media-ru", "habr.com"},
    {"geosite:category-gov-ru", "www.gosuslugi.ru"},
    {"geosite:tld-ru", "xn--80aswg.xn--p1ai"},
};

std::string rule(const std::string& outbound, const std::string& member, const std::string& list) {
    return R"({"enabled":true,"outboundTag":")" + outbound + R"(",")" + member + R"(":[")" + list + R"("]})";
}

routingAnswer everyList() {
    routingAnswer r;
    r.Settings.DomainStrategy = "IPIfNonMatch";
    for (const auto& [list, host] : kGeoLists) {
        bool ip = std::string_view(list).starts_with("geoip:");
        (ip ? r.Common : r.RuDirect).push_back(rule("direct", ip ? "ip" : "domain", list));
    }
    r.RuDirect.push_back(R"({"outboundTag":"direct","domain":["domain:example.ru","full:www.example.ru"]})");
    r.Common.push_back(R"({"outboundTag":"block","network":"udp","port":"443"})");
    return r;
}

class RealCore : public ::testing::Test {
protected:
    RealCore() : coreDir(layCore(box)) {}

    finished check(const std::string& document) {
        box.write("config.json", document);
        return runToEnd(coreCommand(coreDir, box / "config.json", true), coreOptions(coreDir, {}));
    }

    sandbox box;
    std::filesystem::path coreDir;
};

TEST_F(RealCore, AcceptsEveryDocumentAnOutboundCanMake) {
    routingAnswer routing = everyList();
    auto accepts = [&](const server& s, const routingAnswer* rules, bool ruDirect) {
        auto document = buildConfig(rules, s, ruDirect);
        ASSERT_TRUE(document);
        finished run = check(*document);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("Configuration OK"), std::string::npos) << run.output;
    };
    // Every protocol, transport, security and flow, with the backend's rules.
    for (const char* protocol : {"vless", "trojan"})
        for (const char* network : {"tcp", "ws", "grpc"})
            for (const char* security : {"tls", "none"})
                for (const char* flow : {"", "xtls-rprx-vision"}) {
                    SCOPED_TRACE(std::string(protocol) + "/" + network + "/" + security + " " + flow);
                    server s = loopbackPeer(protocol, network, security, 20443);
                    s.Host = "cdn.example.net";
                    s.Flow = flow;
                    accepts(s, &routing, true);
                }
    // Without rules, and with the Russian services' rules left out.
    accepts(loopbackPeer("vless", "ws", "tls", 20443), nullptr, true);
    accepts(loopbackPeer("trojan", "grpc", "tls", 20443), &routing, false);
}

TEST_F(RealCore, LoadsEveryGeoListFromOurFiles) {
    server s = loopbackPeer("vless", "tcp", "none", 20443);
    routingAnswer routing = everyList();
    auto document = buildConfig(&routing, s, true);
    ASSERT_TRUE(document);
    finished accepted = check(*document);
    EXPECT_EQ(accepted.status, 0) << accepted.output;

    // A list that the files lack is refused, so the lists above did come from them.
    routing.Common.push_back(rule("direct", "domain", "geosite:category-absent-ru"));
    finished refused = check(*buildConfig(&routing, s, true));
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("category-absent-ru"), std::string::npos) << refused.output;
}

// For each list alone: the core sends a name or address that the list holds to our web server,
// and everything else nowhere. Nothing leaves loopback: the matching outbound is redirected to
// the web server, the other one is a black hole, and names are never resolved.
TEST_F(RealCore, EveryGeoListHoldsRealEntries) {
    webServer web;
    for (const auto& [list, host] : kGeoLists) {
        SCOPED_TRACE(list);
        bool ip = std::string_view(list).starts_with("geoip:");
        int port = freeLoopbackPort();
        box.write("lists.json", R"({
  "log": {"loglevel": "warning"},
  "inbounds": [{"listen": "127.0.0.1", "port": )" + std::to_string(port) + R"(, "protocol": "http"}],
  "outbounds": [
    {"tag": "nowhere", "protocol": "blackhole"},
    {"tag": "web", "protocol": "freedom", "settings": {"redirect": "127.0.0.1:)" + std::to_string(web.port()) + R"("}}
  ],
  "routing": {"domainStrategy": "AsIs", "rules": [
    {"type": "field", "outboundTag": "web", ")" + std::string(ip ? "ip" : "domain") + R"(": [")" + list + R"("]}
  ]}
})");
        childProcess core(coreCommand(coreDir, box / "lists.json", false), coreOptions(coreDir, box / "core.log"));
        ASSERT_TRUE(waitFor([&] { return loopbackConnects(port) || core.exited(); }, 20s));
        ASSERT_FALSE(core.exited()) << box.read("core.log");

        std::string proxy = "http://127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(fetchThrough(proxy, std::string("http://") + host + "/"), kWebAnswer);
        EXPECT_EQ(fetchThrough(proxy, "http://unlisted.zz/"), std::nullopt);
        EXPECT_EQ(fetchThrough(proxy, "http://203.0.114.9/"), std::nullopt);
    }
}

}  // namespace
}  // namespace zarn::testing
