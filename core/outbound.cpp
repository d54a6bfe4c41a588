/*
 * Turns a server record into the outbound object for the core. Refusals come back as an error,
 * never as a half-built object. The transport part depends on the network and security, the
 * settings part on the protocol alone, so the two combine freely.
 */
#include "core/outbound.h"

#include "base/format.h"

namespace zarn {

namespace {

// The network name is passed on as it stands; only "ws" and "grpc" add a block of their own, and
// without TLS no "security" key is written.
sortedJSON streamSettings(const server& s) {
    sortedJSON stream = {{"network", s.Network}};
    if (s.Security == "tls") {
        stream["security"] = "tls";
        stream["tlsSettings"] = {{"serverName", s.SNI}, {"allowInsecure", s.Insecure}};
    }
    if (s.Network == "ws") {
        sortedJSON ws = {{"path", s.Path.empty() ? std::string("/") : s.Path}};
        if (!s.Host.empty()) ws["headers"] = {{"Host", s.Host}};
        stream["wsSettings"] = ws;
    } else if (s.Network == "grpc") {
        // For gRPC the Path field carries the service name.
        stream["grpcSettings"] = {{"serviceName", s.Path}};
    }
    return stream;
}

sortedJSON vlessSettings(const server& s) {
    sortedJSON user = {{"id", s.ID}, {"encryption", "none"}};
    if (!s.Flow.empty()) user["flow"] = s.Flow;
    sortedJSON endpoint = {{"address", s.Address}, {"port", s.Port}, {"users", sortedJSON::array({user})}};
    // array() is spelled out because braces around a single JSON value may be read as that value
    // itself.
    return {{"vnext", sortedJSON::array({endpoint})}};
}

sortedJSON trojanSettings(const server& s) {
    // The same ID field that is the user id for VLESS is the password here.
    sortedJSON endpoint = {{"address", s.Address}, {"port", s.Port}, {"password", s.ID}};
    return {{"servers", sortedJSON::array({endpoint})}};
}

}  // namespace

result<sortedJSON> buildOutbound(server s) {
    // Security is judged before the protocol, so REALITY is named even for an unknown protocol.
    if (s.Security == "reality") return fail("reality пока не поддерживается");
    sortedJSON stream = streamSettings(s);
    sortedJSON settings;
    if (s.Protocol == "vless") settings = vlessSettings(s);
    else if (s.Protocol == "trojan") settings = trojanSettings(s);
    else return fail(format("протокол %q не поддерживается", s.Protocol));
    return sortedJSON{{"tag", "proxy"}, {"protocol", s.Protocol}, {"settings", settings}, {"streamSettings", stream}};
}

}  // namespace zarn
