/*
 * Checks the outbound that buildOutbound makes from a server record, section by section:
 * streamSettings from transport and security, settings from the protocol, and the errors for what
 * it refuses. Each case starts from base() and changes only the fields it is about. Expected
 * sections are parsed from JSON text and compared as values, so spacing and key order in the
 * literals do not matter.
 */
#include "core/outbound.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// Path, Host, SNI, Flow and Insecure keep their defaults, so a case that leaves them alone shows
// what the builder makes of unset fields.
server base(std::string protocol, std::string network, std::string security) {
    server s;
    s.Tag = "srv-0";
    s.Remark = "Амстердам";
    s.Protocol = std::move(protocol);
    s.Address = "nl.example.net";
    s.Port = 443;
    s.ID = "b831381d-6324-4d53-ad4f-8cda48b30811";
    s.Network = std::move(network);
    s.Security = std::move(security);
    return s;
}

TEST(BuildOutbound, StreamSettingsFollowTransportAndSecurity) {
    // Both helpers take the server by value and return the changed copy, so they can wrap base()
    // inside the table.
    auto withPath = [](server s, std::string path, std::string host) {
        s.Path = std::move(path);
        s.Host = std::move(host);
        return s;
    };
    auto withSNI = [](server s, std::string sni, bool insecure) {
        s.SNI = std::move(sni);
        s.Insecure = insecure;
        return s;
    };
    // Unset fields are not treated alike: an empty WebSocket path becomes "/", an empty host
    // leaves the headers out, but an empty gRPC service name or TLS server name is still written
    // as an empty string. The network name is passed on as it stands, even when empty or unknown,
    // with no transport section added. Security must be exactly "tls" in small letters to add the
    // TLS part.
    const struct {
        const char* name;
        server input;
        const char* stream;
    } cases[] = {
        {"tcp none", base("vless", "tcp", "none"), R"({"network":"tcp"})"},
        {"empty network", base("vless", "", ""), R"({"network":""})"},
        {"unknown network", base("vless", "h2", "none"), R"({"network":"h2"})"},
        {"tls in capitals is not tls", base("vless", "tcp", "TLS"), R"({"network":"tcp"})"},
        {"tls with empty sni", base("vless", "tcp", "tls"),
         R"({"network":"tcp","security":"tls","tlsSettings":{"allowInsecure":false,"serverName":""}})"},
        {"tls insecure", withSNI(base("trojan", "tcp", "tls"), "nl.example.net", true),
         R"({"network":"tcp","security":"tls","tlsSettings":{"allowInsecure":true,"serverName":"nl.example.net"}})"},
        {"ws empty path and host", base("vless", "ws", "none"), R"({"network":"ws","wsSettings":{"path":"/"}})"},
        {"ws path and host", withPath(base("vless", "ws", "none"), "/ws?ed=2048", "cdn.example.net"),
         R"({"network":"ws","wsSettings":{"headers":{"Host":"cdn.example.net"},"path":"/ws?ed=2048"}})"},
        {"grpc service", withPath(base("trojan", "grpc", "tls"), "tun", ""),
         R"({"grpcSettings":{"serviceName":"tun"},"network":"grpc","security":"tls","tlsSettings":{"allowInsecure":false,"serverName":""}})"},
        {"grpc empty service", base("vless", "grpc", "none"), R"({"grpcSettings":{"serviceName":""},"network":"grpc"})"},
    };
    for (const auto& [name, input, stream] : cases) {
        auto outbound = buildOutbound(input);
        ASSERT_TRUE(outbound) << name;
        EXPECT_EQ((*outbound)["streamSettings"], sortedJSON::parse(stream)) << name;
        // The tag is fixed: the record's own tag, "srv-0", must not show up here.
        EXPECT_EQ((*outbound)["tag"], "proxy") << name;
    }
}

TEST(BuildOutbound, VlessUserCarriesIdAndFlowOnlyWhenSet) {
    server plain = base("vless", "tcp", "tls");
    // The two servers differ in Flow alone, so the "flow" key is the only difference allowed
    // between the two results.
    server vision = plain;
    vision.Flow = "xtls-rprx-vision";
    const struct {
        server input;
        const char* settings;
    } cases[] = {
        {plain, R"({"vnext":[{"address":"nl.example.net","port":443,
                   "users":[{"encryption":"none","id":"b831381d-6324-4d53-ad4f-8cda48b30811"}]}]})"},
        {vision, R"({"vnext":[{"address":"nl.example.net","port":443,
                   "users":[{"encryption":"none","flow":"xtls-rprx-vision","id":"b831381d-6324-4d53-ad4f-8cda48b30811"}]}]})"},
    };
    for (const auto& [input, settings] : cases) {
        auto outbound = buildOutbound(input);
        ASSERT_TRUE(outbound);
        EXPECT_EQ((*outbound)["protocol"], "vless");
        EXPECT_EQ((*outbound)["settings"], sortedJSON::parse(settings));
    }
}

// The ID field does double duty: it is the user id for VLESS and the password for Trojan. Flow is
// set here to show that it leaves no trace in Trojan settings, which the comparison of the whole
// section would reveal.
TEST(BuildOutbound, TrojanSendsIdAsPasswordAndIgnoresFlow) {
    server s = base("trojan", "tcp", "tls");
    s.Flow = "xtls-rprx-vision";
    auto outbound = buildOutbound(s);
    ASSERT_TRUE(outbound);
    EXPECT_EQ((*outbound)["protocol"], "trojan");
    EXPECT_EQ((*outbound)["settings"], sortedJSON::parse(R"({"servers":[{"address":"nl.example.net",
              "password":"b831381d-6324-4d53-ad4f-8cda48b30811","port":443}]})"));
}

TEST(BuildOutbound, RefusesRealityAndUnknownProtocols) {
    // The vmess row with reality shows the order of the checks: security is refused before the
    // protocol is looked at, so the message names reality. Protocol names are case-sensitive, and
    // the message quotes the name with quotes and backslashes escaped, as the last row shows.
    const struct {
        server input;
        const char* message;
    } cases[] = {
        {base("vless", "tcp", "reality"), "reality пока не поддерживается"},
        {base("vmess", "tcp", "reality"), "reality пока не поддерживается"},
        {base("vmess", "ws", "tls"), "протокол \"vmess\" не поддерживается"},
        {base("VLESS", "tcp", "none"), "протокол \"VLESS\" не поддерживается"},
        {base("", "tcp", "none"), "протокол \"\" не поддерживается"},
        {base("tro\"jan\\", "tcp", "none"), "протокол \"tro\\\"jan\\\\\" не поддерживается"},
    };
    for (const auto& [input, message] : cases) {
        auto outbound = buildOutbound(input);
        ASSERT_FALSE(outbound) << message;
        EXPECT_EQ(outbound.error().message, message);
    }
}

TEST(BuildOutbound, SecretNeverReachesTheError) {
    server s = base("shadowsocks", "tcp", "none");
    auto outbound = buildOutbound(s);
    ASSERT_FALSE(outbound);
    // The ID serves as a password, and error messages may be shown or logged, so the text must not
    // contain it.
    EXPECT_EQ(outbound.error().message.find(s.ID), std::string::npos);
}

}  // namespace
}  // namespace zarn
