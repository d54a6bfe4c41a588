/*
 * Holds the HTTP rules that need no network library: failure wording, redirects, escaping of the
 * request target and the note on unusable proxies. After a redirect, the next URL comes from
 * redirectTarget and the next method from methodAfterRedirect. The functions keep no state between
 * calls, so a client has to carry the current URL and method from hop to hop itself.
 */
#include "platform/http_client.h"

#include <algorithm>

#include "base/format.h"
#include "base/url.h"
#include "platform/environment.h"
#include "platform/http_client_rules.h"
#include "platform/proxy_environment.h"

namespace zarn {

std::string requestFailure(std::string_view method, std::string_view url, std::string_view reason) {
    std::string host = urlHost(url);
    std::string text(method);
    if (!host.empty()) text += " " + host;
    return text + ": " + std::string(reason);
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

namespace {

std::string resolvedReference(const std::string& from, const std::string& location) {
    if (!urlScheme(location).empty()) return location;
    std::size_t authority = from.find("://") + 3;
    if (location.starts_with("//")) return from.substr(0, authority - 2) + location;
    std::size_t path = std::min(from.find_first_of("/?#", authority), from.size());
    if (location.starts_with("/")) return from.substr(0, path) + location;
    std::string base = from.substr(0, std::min(from.find_first_of("?#", authority), from.size()));
    std::size_t slash = base.rfind('/');
    return (slash >= path && slash != std::string::npos ? base.substr(0, slash + 1) : base + "/") + location;
}

}  // namespace

std::string redirectTarget(const std::string& from, const std::string& location) {
    // Schemes are case-insensitive: "HTTPS://host/" is as absolute as "https://host/". The
    // target's scheme is written in lower case, the form both platforms' URL readers take.
    std::string target = resolvedReference(from, location);
    std::string scheme = urlScheme(target);
    return scheme + target.substr(scheme.size());
}

std::string methodAfterRedirect(long status, const std::string& method) {
    // A PUT answered with 301 stays a PUT, but with 303 it becomes a GET.
    if (status == 303 || (method == "POST" && (status == 301 || status == 302))) return "GET";
    return method;
}

std::string requestTargetAsGiven(std::string_view target) {
    constexpr std::string_view kNeverRaw = "\"<>\\^`{|}";
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string sent;
    for (char each : target) {
        // As unsigned, a byte such as 0xC3 is 195 and not negative, so the shift below picks digit
        // 12 and the mask digit 3, giving "%C3".
        auto byte = static_cast<unsigned char>(each);
        if (byte <= 0x20 || byte >= 0x7f || kNeverRaw.find(each) != std::string_view::npos) {
            sent += '%';
            sent += kHex[byte >> 4];
            sent += kHex[byte & 15];
        } else {
            sent += each;
        }
    }
    return sent;
}

std::string unusableProxyNote(std::string_view client) {
    std::vector<std::string> names = unusableProxyVariables(getEnv);
    if (names.empty()) return "";
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return format("прокси из %s не поддерживается (%s знает только http:// без пароля): запросы идут напрямую", list,
                  client);
}

}  // namespace zarn
