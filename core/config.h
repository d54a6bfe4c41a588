#pragma once
// The configuration document that the proxy core reads: inbounds, DNS, outbounds and routing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"
#include "base/result.h"
#include "state/backend_answers.h"
#include "state/server.h"

namespace zarn {

inline constexpr std::string_view kFallbackDirectDNS = "77.88.8.8";
inline constexpr std::string_view kFallbackDomainStrategy = "IPIfNonMatch";

// The whole document for a server, with the held routing rules (nullptr when none were fetched
// in this run) and the Russian-services switch. Fails only when the server cannot be described.
result<std::string> buildConfig(const routingAnswer* routing, const server& s, bool ruDirect);

// One backend rule as the core gets it, or nullopt when the rule is dropped.
std::optional<sortedJSON> decodeRule(std::string_view raw);

// The domains that the "ru_direct" rules send direct; their names are resolved by the direct DNS.
std::vector<std::string> directDomains(const routingAnswer* routing, bool ruDirect);

}  // namespace zarn
