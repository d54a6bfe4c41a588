// Through the launcher, the real core started with our document carries requests through its
// HTTP and SOCKS listeners and a real server on loopback to a local web server.
#include <gtest/gtest.h>

#include "app/constants.h"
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

std::string v2rayServer(const sandbox& box, const server& s) {
    std::string stream = R"({"network":")" + s.Network + R"(")";
    if (s.Network == "ws") stream += R"(,"wsSettings":{"path":"/ws"})";
    if (s.Security == "tls")
        stream += R"(,"security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" + (box / "cert.pem").string() +
                  R"(","keyFile":")" + (box / "key.pem").string() + R"("}]})";
    stream += "}";
    return R"({"log":{"loglevel":"warning","access":")" + (box / "server.log").string() + R"("},
 "inbounds":[{"listen":"127.0.0.1","port":)" + std::to_string(s.Port) + R"(,"protocol":"vless",
  "settings":{"clients":[{"id":")" + kUserID + R"("}],"decryption":"none"},"streamSettings":)" + stream + R"(}],
 "outbounds":[{"protocol":"freedom"}]})";
}

std::string trojanServer(const sandbox& box, const server& s, int fallbackPort) {
    return R"({"run_type":"server","local_addr":"127.0.0.1","local_port":)" + std::to_string(s.Port) +
           R"(,"remote_addr":"127.0.0.1","remote_port":)" + std::to_string(fallbackPort) + R"(,"password":[")" + kUserID +
           R"("],"log_level":1,"ssl":{"cert":")" + (box / "cert.pem").string() + R"(","key":")" + (box / "key.pem").string() +
           R"("}})";
}

TEST(CoreTraffic, CarriesRequestsThroughARealServer) {
    sandbox box;
    finished cert = runToEnd({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                              (box / "key.pem").string(), "-out", (box / "cert.pem").string(), "-subj", "/CN=localhost",
                              "-days", "2"},
                             {});
    ASSERT_EQ(cert.status, 0) << cert.output;
    std::filesystem::path coreDir = layCore(box);
    webServer web;
    routingAnswer rules = backendRules();
    const std::string served = "127.0.0.1:" + std::to_string(web.port());

    const struct {
        const char* protocol;
        const char* network;
        const char* security;
    } cases[] = {
        {"vless", "tcp", "none"},
        {"vless", "ws", "none"},
        {"vless", "ws", "tls"},
        {"trojan", "tcp", "tls"},
    };
    for (const auto& [protocol, network, security] : cases) {
        SCOPED_TRACE(std::string(protocol) + "/" + network + "/" + security);
        server s = loopbackServer(protocol, network, security, freeLoopbackPort());
        bool trojan = s.Protocol == "trojan";
        // Trojan hands unauthenticated streams to its fallback: a closed port, so only real requests reach the web server.
        box.write("server.json", trojan ? trojanServer(box, s, freeLoopbackPort()) : v2rayServer(box, s));
        box.write("server.log", "");
        std::vector<std::string> serverCommand = trojan ? std::vector<std::string>{"/usr/bin/trojan", "-c", (box / "server.json").string()}
                                                        : std::vector<std::string>{"/usr/bin/v2ray", "-config", (box / "server.json").string()};
        childProcess peer(serverCommand, {.env = {}, .workingDir = {}, .output = box / (trojan ? "server.log" : "server.out")});
        ASSERT_TRUE(waitFor([&] { return loopbackConnects(static_cast<int>(s.Port)) || peer.exited(); }, 20s));
        ASSERT_FALSE(peer.exited()) << box.read("server.out") << box.read("server.log");

        auto document = buildConfig(&rules, s, true);
        ASSERT_TRUE(document);
        box.write("config.json", *document);
        childProcess core(coreCommand(coreDir, box / "config.json", false), coreOptions(coreDir, box / "core.log"));
        ASSERT_TRUE(waitFor([&] { return loopbackConnects(kHttpProxyPort) || core.exited(); }, 20s));
        ASSERT_FALSE(core.exited()) << box.read("core.log");

        for (const char* proxy : {"http://127.0.0.1:10832", "socks5h://127.0.0.1:10831"})
            EXPECT_EQ(fetchThrough(proxy, web.url()), kWebAnswer) << proxy << "\n" << box.read("core.log");
        // The server, not the core, reached the web server.
        EXPECT_TRUE(waitFor([&] { return box.read("server.log").find(served) != std::string::npos; }, 10s))
            << box.read("server.log");

        // The launcher became the core: ending the process we started frees the ports.
        core.kill();
        EXPECT_TRUE(waitFor([] { return !loopbackConnects(kHttpProxyPort) && !loopbackConnects(kSocksPort); }, 10s));
    }
}

}  // namespace
}  // namespace zarn::testing
