#pragma once
// The proxy that the process environment names for a request, by the usual conventions:
// https_proxy / http_proxy by the request's scheme, else all_proxy, unless no_proxy lists the host.
// Lower-case names win over upper-case ones. libcurl applies these rules itself; WinHTTP does not.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

using environmentReader = std::function<std::string(const std::string&)>;

// The proxy as written in the environment ("http://host:port" or "host:port"), or nullopt.
std::optional<std::string> environmentProxy(std::string_view scheme, std::string_view host,
                                            const environmentReader& environment);

}  // namespace zarn
