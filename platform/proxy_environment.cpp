#include "platform/proxy_environment.h"

#include <algorithm>

namespace zarn {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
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

std::string variable(const environmentReader& environment, const std::string& name) {
    std::string value = environment(name);
    return value.empty() ? environment(upper(name)) : value;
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
        std::string entry = lower(trimBlanks(list.substr(0, comma)));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry == "*") return true;
        if (entry.starts_with('.')) entry.erase(0, 1);
        if (entry.empty()) continue;
        if (name == entry || (name.size() > entry.size() && name.ends_with("." + entry))) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> environmentProxy(std::string_view scheme, std::string_view host,
                                            const environmentReader& environment) {
    if (bypassed(host, variable(environment, "no_proxy"))) return std::nullopt;
    std::string proxy = variable(environment, lower(scheme) + "_proxy");
    if (proxy.empty()) proxy = variable(environment, "all_proxy");
    if (proxy.empty()) return std::nullopt;
    return proxy;
}

}  // namespace zarn
