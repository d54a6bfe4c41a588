#pragma once
// URLs by RFC 3986: scheme, authority, path, query and fragment, with strict percent escapes,
// and the query's form decoding.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zarn {

struct parsedURL {
    std::string Scheme;    // lower case; empty when the text has none
    bool HasAuthority = false;
    std::string User;      // percent-decoded user information up to its first colon
    std::string Host;      // percent-decoded; an IPv6 literal without its brackets
    std::string Port;      // the text after the host's colon, empty when there is none; not checked
    std::string Path;      // percent-decoded
    std::string RawQuery;  // as written, after "?"
    std::string Fragment;  // percent-decoded, after "#"
};

result<parsedURL> parseURL(std::string_view text);

// Every "%" must be followed by two hexadecimal digits; nullopt otherwise.
std::optional<std::string> percentDecode(std::string_view text);

// As percentDecode, and "+" stands for a space.
std::optional<std::string> formDecode(std::string_view text);

// The first value of each name in a query of "&"-separated pairs; a pair that does not decode is
// skipped. nullopt for a name that no pair carries; a pair without "=" has the empty value.
std::vector<std::optional<std::string>> firstFormValues(std::string_view query,
                                                        std::span<const std::string_view> names);

// The scheme a URL or reference starts with, in lower case (schemes are case-insensitive);
// empty when it has none, as a relative reference has not.
std::string urlScheme(std::string_view text);

// The host of a URL for messages: the URL itself may carry secrets in its path, query or user
// information, its host does not. Empty when no host can be found.
std::string urlHost(std::string_view text);

}  // namespace zarn
