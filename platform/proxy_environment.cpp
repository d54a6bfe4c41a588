/*
 * Picks a proxy from environment variables and reduces it to the form a plain HTTP client can use.
 * Variables are read through the caller's reader, and an empty value counts as unset.
 * environmentProxy returns the value as written, so plainHttpProxy is a separate step that parses
 * it; unusableProxyVariables runs that same step to report the names whose values it refuses. No
 * state is kept between calls.
 */
#include "platform/proxy_environment.h"

#include <algorithm>
#include <utility>

namespace zarn {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // Only ASCII letters change, whatever the locale; other bytes pass through.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return out;
}

// The value and the name it was found under: lower case first.
std::pair<std::string, std::string> named(const environmentReader& environment, const std::string& name) {
    // An empty lower-case variable does not hide a filled upper-case one.
    if (std::string value = environment(name); !value.empty()) return {value, name};
    return {environment(upper(name)), upper(name)};
}

std::string variable(const environmentReader& environment, const std::string& name) {
    return named(environment, name).first;
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// no_proxy: names separated by commas; "*" matches every host, a name matches itself and its
// subdomains, a leading dot is ignored.
bool bypassed(std::string_view host, const std::string& noProxy) {
    std::string name = lower(host);
    std::string_view list = noProxy;
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        // Without a comma, find gives npos and substr takes the whole rest, the last entry.
        std::string entry = lower(trimBlanks(list.substr(0, comma)));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry == "*") return true;
        if (entry.starts_with('.')) entry.erase(0, 1);
        // An empty entry, as from "a,,b" or a lone dot, would otherwise match a host ending in a
        // dot.
        if (entry.empty()) continue;
        if (name == entry || (name.size() > entry.size() && name.ends_with("." + entry))) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> environmentProxy(std::string_view scheme, std::string_view host,
                                            const environmentReader& environment) {
    // Checked first, so a listed host gets no proxy even when one is set for its scheme.
    if (bypassed(host, variable(environment, "no_proxy"))) return std::nullopt;
    std::string proxy = variable(environment, lower(scheme) + "_proxy");
    if (proxy.empty()) proxy = variable(environment, "all_proxy");
    if (proxy.empty()) return std::nullopt;
    return proxy;
}

std::optional<std::string> plainHttpProxy(std::string_view proxy) {
    proxy = trimBlanks(proxy);
    if (std::size_t scheme = proxy.find("://"); scheme != std::string_view::npos) {
        if (lower(proxy.substr(0, scheme)) != "http") return std::nullopt;
        proxy.remove_prefix(scheme + 3);
    }
    std::string_view authority = proxy.substr(0, proxy.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    // A port follows the last colon, unless that colon is inside an IPv6 literal's brackets.
    std::size_t colon = authority.rfind(':');
    // In "[::1]" a bracket follows the last colon, so there is no port and the result is
    // "[::1]:1080"; in "[::1]:8080" none follows, and the text is kept.
    bool hasPort = colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos;
    // "host:" is refused rather than given the default port.
    if (hasPort && colon + 1 == authority.size()) return std::nullopt;
    return hasPort ? std::string(authority) : std::string(authority) + ":1080";
}

std::vector<std::string> unusableProxyVariables(const environmentReader& environment) {
    std::vector<std::string> names;
    for (const char* name : {"https_proxy", "http_proxy", "all_proxy"}) {
        auto [value, foundAs] = named(environment, name);
        // An unset variable is not reported, as plainHttpProxy would refuse its empty text too.
        if (!value.empty() && !plainHttpProxy(value)) names.push_back(foundAs);
    }
    return names;
}

}  // namespace zarn
