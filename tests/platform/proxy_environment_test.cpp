#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/proxy_environment.h"

namespace zarn {
namespace {

TEST(EnvironmentProxy, Table) {
    using variables = std::map<std::string, std::string>;
    struct proxyCase {
        std::string name;
        variables environment;
        std::string scheme, host;
        std::optional<std::string> want;
    };
    const proxyCase cases[] = {
        {"nothing set", {}, "https", "sub.example.com", std::nullopt},
        {"https_proxy for https", {{"https_proxy", "http://p:3128"}}, "https", "a.example", "http://p:3128"},
        {"https_proxy not for http", {{"https_proxy", "http://p:3128"}}, "http", "a.example", std::nullopt},
        {"http_proxy for http", {{"http_proxy", "p:8080"}}, "http", "a.example", "p:8080"},
        {"upper case too", {{"HTTPS_PROXY", "http://P:1"}}, "https", "a.example", "http://P:1"},
        {"lower case wins", {{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:1"}}, "https", "a", "lower:1"},
        {"all_proxy as the fall-back", {{"all_proxy", "http://all:1"}}, "https", "a.example", "http://all:1"},
        {"scheme variable before all_proxy", {{"all_proxy", "all:1"}, {"https_proxy", "s:1"}}, "https", "a", "s:1"},
        {"no_proxy names the host", {{"https_proxy", "p:1"}, {"no_proxy", "x.org, a.example"}}, "https",
         "a.example", std::nullopt},
        {"no_proxy covers subdomains", {{"https_proxy", "p:1"}, {"no_proxy", ".example"}}, "https", "sub.A.Example",
         std::nullopt},
        {"no_proxy suffix needs a dot", {{"https_proxy", "p:1"}, {"no_proxy", "example"}}, "https", "badexample",
         "p:1"},
        {"no_proxy star", {{"all_proxy", "p:1"}, {"NO_PROXY", "*"}}, "http", "anything", std::nullopt},
    };
    for (const auto& [name, environment, scheme, host, want] : cases) {
        auto read = [&](const std::string& variable) {
            auto it = environment.find(variable);
            return it == environment.end() ? std::string() : it->second;
        };
        EXPECT_EQ(environmentProxy(scheme, host, read), want) << name;
    }
}

TEST(PlainHttpProxy, WhatWinHttpCanUseAndWhatItCannot) {
    const struct {
        const char* proxy;
        std::optional<std::string> want;
    } cases[] = {
        {"http://proxy.lan:3128", "proxy.lan:3128"},
        {"HTTP://proxy.lan:3128/", "proxy.lan:3128"},
        {"proxy.lan:8080", "proxy.lan:8080"},
        {"proxy.lan", "proxy.lan:1080"},
        {"http://[::1]:3128", "[::1]:3128"},
        {"[::1]", "[::1]:1080"},
        {"https://proxy.lan:443", std::nullopt},
        {"socks5://127.0.0.1:1080", std::nullopt},
        {"socks5h://127.0.0.1:1080", std::nullopt},
        {"http://user:secret@proxy.lan:3128", std::nullopt},
        {"user@proxy.lan:3128", std::nullopt},
        {"http://", std::nullopt},
        {"proxy.lan:", std::nullopt},
    };
    for (const auto& [proxy, want] : cases) EXPECT_EQ(plainHttpProxy(proxy), want) << proxy;
}

TEST(PlainHttpProxy, NamesTheVariablesThatCannotBeUsed) {
    std::map<std::string, std::string> environment = {{"HTTPS_PROXY", "socks5://127.0.0.1:1080"},
                                                      {"http_proxy", "http://ok:3128"},
                                                      {"ALL_PROXY", "http://u:p@all:1"},
                                                      {"all_proxy", "https://all:1"}};
    auto read = [&](const std::string& variable) {
        auto it = environment.find(variable);
        return it == environment.end() ? std::string() : it->second;
    };
    EXPECT_EQ(unusableProxyVariables(read), (std::vector<std::string>{"HTTPS_PROXY", "all_proxy"}));
    environment = {{"http_proxy", "proxy.lan:3128"}};
    EXPECT_TRUE(unusableProxyVariables(read).empty());
}

}  // namespace
}  // namespace zarn
