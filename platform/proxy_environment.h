#pragma once
// The proxy that the process environment names for a request, by the usual conventions:
// https_proxy / http_proxy by the request's scheme, else all_proxy, unless no_proxy lists the host.
// Lower-case names win over upper-case ones.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

using environmentReader = std::function<std::string(const std::string&)>;

// The proxy as written in the environment ("http://host:port" or "host:port"), or nullopt.
std::optional<std::string> environmentProxy(std::string_view scheme, std::string_view host,
                                            const environmentReader& environment);

// The proxy as "host:port" for a client that speaks only to plain HTTP proxies without
// credentials, as both platforms' clients do: "http://host:port" or "host:port", the port being
// 1080 when none is given, as libcurl has it. nullopt for any other scheme (https, socks) or one with credentials.
std::optional<std::string> plainHttpProxy(std::string_view proxy);

// The variables among https_proxy, http_proxy and all_proxy (either letter case, as read above)
// that name a proxy plainHttpProxy refuses.
std::vector<std::string> unusableProxyVariables(const environmentReader& environment);

}  // namespace zarn
