/*
 * Turns a server and an optional routing answer into the JSON text of the core's configuration.
 * buildConfig takes the proxy outbound from buildOutbound, the rules from ruleList and the DNS
 * domains from directDomains, then joins them with two local inbounds. The routing answer carries
 * its rules as raw JSON strings; one that does not parse as an object is left out and the rest
 * still count. Without a routing answer the fallback DNS and domain strategy apply and the rule
 * list is empty.
 */
#include "core/config.h"

#include "base/constants.h"
#include "core/document_text.h"
#include "core/outbound.h"

namespace zarn {

// Reads one raw rule into the form that goes into the configuration; nullopt drops it from the
// list.
std::optional<sortedJSON> decodeRule(std::string_view raw) {
    std::optional<sortedJSON> parsed = parseSortedJSON(raw);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    sortedJSON& rule = *parsed;
    // Only an explicit false switches a rule off; a missing "enabled", or one that is not a
    // boolean, keeps it.
    if (auto enabled = rule.find("enabled"); enabled != rule.end() && enabled->is_boolean() && !enabled->get<bool>())
        return std::nullopt;
    // Removed so that these members do not reach the core's configuration; erasing an absent key
    // does nothing.
    for (const char* key : {"enabled", "remarks", "id", "locked"}) rule.erase(key);
    rule["type"] = "field";
    return parsed;
}

namespace {

// The "domain" list of a rule that sends its domains direct; nullopt when the element does not
// read as such a rule. A member that is missing or null counts as empty; one of another kind
// makes the element unreadable.
std::optional<std::vector<std::string>> directRuleDomains(std::string_view raw) {
    std::optional<sortedJSON> parsed = parseSortedJSON(raw);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const sortedJSON& rule = *parsed;
    std::string tag;
    std::vector<std::string> domains;
    if (auto it = rule.find("outboundTag"); it != rule.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        tag = it->get<std::string>();
    }
    if (auto it = rule.find("domain"); it != rule.end() && !it->is_null()) {
        if (!it->is_array()) return std::nullopt;
        for (const sortedJSON& domain : *it) {
            if (!domain.is_string()) return std::nullopt;
            domains.push_back(domain.get<std::string>());
        }
    }
    // Tested after both members are read; a missing tag stays empty and so fails here too.
    if (tag != "direct") return std::nullopt;
    return domains;
}

}  // namespace

std::vector<std::string> directDomains(const routingAnswer* routing, bool ruDirect) {
    std::vector<std::string> domains;
    // An empty list makes buildConfig leave out the direct DNS server.
    if (!routing || !ruDirect) return domains;
    for (const std::string& raw : routing->RuDirect)
        if (auto listed = directRuleDomains(raw)) domains.insert(domains.end(), listed->begin(), listed->end());
    return domains;
}

namespace {

// The tag doubles as the protocol name, so it must be one the core knows, as "socks" and "http"
// are.
sortedJSON inbound(std::string_view tag, int port) {
    return {
        {"tag", tag},
        {"listen", kLoopback},
        {"port", port},
        {"protocol", tag},
        {"sniffing", {{"enabled", true}, {"destOverride", {"http", "tls"}}}},
    };
}

sortedJSON ruleList(const routingAnswer* routing, bool ruDirect) {
    sortedJSON rules = sortedJSON::array();
    if (!routing) return rules;
    auto append = [&rules](const std::vector<std::string>& raws) {
        for (const std::string& raw : raws)
            if (auto rule = decodeRule(raw)) rules.push_back(std::move(*rule));
    };
    // Order matters: Xray applies the first rule that matches, so the direct rules take precedence
    // over the common ones.
    if (ruDirect) append(routing->RuDirect);
    append(routing->Common);
    return rules;
}

}  // namespace

result<std::string> buildConfig(const routingAnswer* routing, const server& s, bool ruDirect) {
    // Comes first because a server that gives no outbound fails the whole build.
    result<sortedJSON> proxy = buildOutbound(s);
    if (!proxy) return std::unexpected(proxy.error());

    std::string directDNS(kFallbackDirectDNS);
    std::string domainStrategy(kFallbackDomainStrategy);
    // Only the first address listed is used.
    if (routing && !routing->Settings.DirectDNS.empty()) directDNS = routing->Settings.DirectDNS.front();
    if (routing && !routing->Settings.DomainStrategy.empty()) domainStrategy = routing->Settings.DomainStrategy;

    sortedJSON rules = ruleList(routing, ruDirect);
    std::vector<std::string> domains = directDomains(routing, ruDirect);

    sortedJSON dnsServers = sortedJSON::array();
    // This server is asked about the listed domains; skipFallback keeps it out of the fallback
    // queries for other names, which go to the servers added after it.
    if (!domains.empty()) dnsServers.push_back({{"address", directDNS}, {"domains", domains}, {"skipFallback", true}});
    dnsServers.push_back(kResolverURL);
    dnsServers.push_back("localhost");

    sortedJSON socks = inbound("socks", kSocksPort);
    socks["settings"] = {{"auth", "noauth"}, {"udp", true}};

    // The proxy stands first among the outbounds because Xray sends traffic that no rule matches
    // to the first one; with an empty rule list everything goes through it. The other two are
    // reached by rules that name their tags.
    sortedJSON document = {
        {"log", {{"loglevel", "warning"}}},
        {"dns", {{"queryStrategy", "UseIPv4"}, {"servers", dnsServers}}},
        {"inbounds", {socks, inbound("http", kHttpProxyPort)}},
        {"outbounds",
         {*proxy, {{"tag", "direct"}, {"protocol", "freedom"}}, {{"tag", "block"}, {"protocol", "blackhole"}}}},
        {"routing", {{"domainStrategy", domainStrategy}, {"rules", rules}}},
    };
    return documentText(document);
}

}  // namespace zarn
