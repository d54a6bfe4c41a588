// The real core started with our document carries requests through its HTTP and SOCKS listeners
// and a real server on loopback to a local web server: every protocol, transport and security
// that an outbound can have, and the one flow that VLESS links carry.
#include <gtest/gtest.h>

#include "base/constants.h"
#include "core/config.h"
#include "core/real_core.h"
#include "support/wait.h"

namespace zarn::testing {
namespace {

using namespace std::chrono_literals;

// Rules of the kind the backend sends, none of which matches loopback.
routingAnswer backendRules() {
    routingAnswer r;
    r.Settings.DomainStrategy = "IPIfNonMatch";
    r.Settings.DirectDNS = {"77.88.8.8"};
    r.RuDirect = {R"({"id":1,"enabled":true,"outboundTag":"direct","domain":["geosite:category-gov-ru","geosite:category-bank-ru"]})",
                  R"({"outboundTag":"direct","ip":["geoip:ru"]})"};
    r.Common = {R"({"outboundTag":"block","domain":["geosite:category-ads-ru-absent"],"enabled":false})",
                R"({"outboundTag":"block","network":"udp","port":"443"})"};
    return r;
}

TEST(CoreTraffic, CarriesRequestsThroughARealServer) {
    sandbox box;
    ASSERT_TRUE(makeCertificate(box));
    std::filesystem::path coreDir = layCore(box);
    webServer web;
    routingAnswer rules = backendRules();
    const std::string served = "127.0.0.1:" + std::to_string(web.port());

    const struct {
        const char* protocol;
        const char* network;
        const char* security;
        const char* flow;
    } cases[] = {
        {"vless", "tcp", "none", ""},   {"vless", "tcp", "tls", ""},   {"vless", "tcp", "tls", "xtls-rprx-vision"},
        {"vless", "ws", "none", ""},    {"vless", "ws", "tls", ""},    {"vless", "grpc", "none", ""},
        {"vless", "grpc", "tls", ""},   {"trojan", "tcp", "tls", ""},  {"trojan", "ws", "tls", ""},
        {"trojan", "grpc", "tls", ""},
    };
    for (const auto& [protocol, network, security, flow] : cases) {
        SCOPED_TRACE(std::string(protocol) + "/" + network + "/" + security + " " + flow);
        server s = loopbackPeer(protocol, network, security, freeLoopbackPort());
        s.Flow = flow;
        peerServer peer(box, s);
        ASSERT_TRUE(peer.ready()) << peer.output();

        auto document = buildConfig(&rules, s, true);
        ASSERT_TRUE(document);
        box.write("config.json", *document);
        childProcess core(coreCommand(coreDir, box / "config.json", false), coreOptions(coreDir, box / "core.log"));
        ASSERT_TRUE(waitFor([&] { return loopbackConnects(kHttpProxyPort) || core.exited(); }, 20s));
        ASSERT_FALSE(core.exited()) << box.read("core.log");

        for (const char* proxy : {"http://127.0.0.1:10832", "socks5h://127.0.0.1:10831"})
            EXPECT_EQ(fetchThrough(proxy, web.url()), kWebAnswer) << proxy << "\n" << box.read("core.log");
        // The server, not the core, reached the web server.
        EXPECT_TRUE(waitFor([&] { return peer.reached(served); }, 10s)) << peer.output();

        // Ending the process we started ends the core and frees its ports.
        core.kill();
        EXPECT_TRUE(waitFor([] { return !loopbackConnects(kHttpProxyPort) && !loopbackConnects(kSocksPort); }, 10s));
    }
}

}  // namespace
}  // namespace zarn::testing
