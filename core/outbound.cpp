#include "core/outbound.h"

#include "base/format.h"

namespace zarn {

namespace {

answerJSON streamSettings(const server& s) {
    answerJSON stream = {{"network", s.Network}};
    if (s.Security == "tls") {
        stream["security"] = "tls";
        stream["tlsSettings"] = {{"serverName", s.SNI}, {"allowInsecure", s.Insecure}};
    }
    if (s.Network == "ws") {
        answerJSON ws = {{"path", s.Path.empty() ? std::string("/") : s.Path}};
        if (!s.Host.empty()) ws["headers"] = {{"Host", s.Host}};
        stream["wsSettings"] = ws;
    } else if (s.Network == "grpc") {
        stream["grpcSettings"] = {{"serviceName", s.Path}};
    }
    return stream;
}

answerJSON vlessSettings(const server& s) {
    answerJSON user = {{"id", s.ID}, {"encryption", "none"}};
    if (!s.Flow.empty()) user["flow"] = s.Flow;
    answerJSON endpoint = {{"address", s.Address}, {"port", s.Port}, {"users", answerJSON::array({user})}};
    return {{"vnext", answerJSON::array({endpoint})}};
}

answerJSON trojanSettings(const server& s) {
    answerJSON endpoint = {{"address", s.Address}, {"port", s.Port}, {"password", s.ID}};
    return {{"servers", answerJSON::array({endpoint})}};
}

}  // namespace

result<answerJSON> buildOutbound(server s) {
    // Security is judged before the protocol, so REALITY is named even for an unknown protocol.
    if (s.Security == "reality") return fail("reality пока не поддерживается");
    answerJSON stream = streamSettings(s);
    answerJSON settings;
    if (s.Protocol == "vless") settings = vlessSettings(s);
    else if (s.Protocol == "trojan") settings = trojanSettings(s);
    else return fail(format("протокол %q не поддерживается", s.Protocol));
    return answerJSON{{"tag", "proxy"}, {"protocol", s.Protocol}, {"settings", settings}, {"streamSettings", stream}};
}

}  // namespace zarn
