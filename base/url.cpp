/*
 * Splits URLs into their parts and decodes percent escapes and form-encoded queries. parseURL cuts
 * from the outside in (fragment, scheme, query, authority, path) and decodes a part only after its
 * delimiters have been found, so an escaped "/" or "@" never acts as one. The authority goes
 * through parseAuthority, which checks characters before decoding; a failure there or in decoding
 * ends the parse with a message. firstFormValues works on a query still in its raw form, such as
 * RawQuery. urlScheme and urlHost work without a full parse, so they also give an answer for text
 * that parseURL would refuse.
 */
#include "base/url.h"

#include <algorithm>

#include "base/format.h"

namespace zarn {

namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of one hexadecimal digit in either case, or -1 for any other character, which decode
// takes as a broken escape.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

bool isSubDelim(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and fail the
// comparison.
bool isNonAscii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// User information may hold "@" too: the authority is split at its last one.
bool validUserInfo(std::string_view text) {
    // A "%" passes here whatever follows it; the escape itself is checked when parseAuthority
    // decodes the text.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '%' || c == '@';
    });
}

// A registered name; bytes of UTF-8 characters are let through as internationalised names.
bool validRegName(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return isUnreserved(c) || isSubDelim(c) || c == '%' || isNonAscii(c); });
}

// Checks the character set alone, for text already taken out of its brackets; the form of the
// address is not examined.
bool validIPLiteral(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '%'; });
}

std::optional<std::string> decode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it,
            // while "%41" has size 3 and passes.
            if (i + 2 >= text.size()) return std::nullopt;
            int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // For "%2F" high is 2 and low is 15, giving 2 * 16 + 15 = 47, the character "/".
            out += static_cast<char>(high << 4 | low);
            // Stepping over the digits means the output is never decoded again: "%2541" becomes
            // "%41", not "A".
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}


// The scheme and the rest of the text after its colon; no scheme when the text does not start
// with a letter followed by letters, digits, "+", "-" or "." up to a colon.
std::pair<std::string, std::string_view> splitScheme(std::string_view text) {
    if (text.empty() || !isAlpha(text.front())) return {"", text};
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') return {asciiLower(text.substr(0, i)), text.substr(i + 1)};
        // Stopping at the first character a scheme cannot hold keeps a later colon from counting:
        // "/a:b" and "a?b:c" have no scheme.
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') break;
    }
    return {"", text};
}

status parseAuthority(std::string_view authority, parsedURL& url) {
    // The last "@" ends the user information, so in "a@b@host" the user is "a@b" and the host is
    // "host".
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userInfo = authority.substr(0, at);
        if (!validUserInfo(userInfo)) return fail("недопустимый символ в имени пользователя");
        std::size_t colon = userInfo.find(':');
        auto user = percentDecode(userInfo.substr(0, colon));
        // The password is decoded only to check its escapes; the result is dropped, as parsedURL
        // has no field for it. Without a colon, the substr above takes the whole text as the user.
        bool passwordDecodes = colon == std::string_view::npos || percentDecode(userInfo.substr(colon + 1));
        if (!user || !passwordDecodes) return fail("неверная %-последовательность в имени пользователя");
        url.User = std::move(*user);
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority, port;
    bool hasPort = false;
    // Brackets are handled apart because an IPv6 literal holds colons of its own: "[::1]:8080"
    // gives the host "::1" and the port "8080".
    if (authority.starts_with('[')) {
        std::size_t close = authority.rfind(']');
        if (close == std::string_view::npos) return fail("нет закрывающей скобки в адресе");
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return fail("лишние символы после адреса");
        if (!validIPLiteral(host)) return fail("недопустимый символ в адресе");
        hasPort = !rest.empty();
        if (hasPort) port = rest.substr(1);
    } else {
        std::size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            hasPort = true;
        }
        // Checked after the port is cut off, so a colon left in the host is refused: an
        // unbracketed "::1" splits into the host ":" and the port "1", and fails here.
        if (!validRegName(host)) return fail("недопустимый символ в адресе");
    }
    auto decodedHost = percentDecode(host);
    if (!decodedHost) return fail("неверная %-последовательность в адресе");
    url.Host = std::move(*decodedHost);
    if (hasPort) url.Port = std::string(port);
    return {};
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) { return decode(text, false); }

std::optional<std::string> formDecode(std::string_view text) { return decode(text, true); }

result<parsedURL> parseURL(std::string_view text) {
    // Without the cast, UTF-8 bytes would compare as negative where char is signed and be refused
    // as control characters.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return fail("управляющий символ в адресе");
    parsedURL url;
    std::string_view rest = text;
    // The fragment goes first because it may itself hold "?", "/" or ":", which the later searches
    // would otherwise take for delimiters.
    if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        auto fragment = percentDecode(rest.substr(hash + 1));
        if (!fragment) return fail("неверная %-последовательность во фрагменте");
        url.Fragment = std::move(*fragment);
        rest = rest.substr(0, hash);
    }
    if (rest.starts_with(':')) return fail("нет схемы");
    auto [scheme, afterScheme] = splitScheme(rest);
    url.Scheme = std::move(scheme);
    rest = afterScheme;
    // Cut before the authority is looked for, so "//host?x=/y" ends its host at the "?" and not at
    // the slash inside the query.
    if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
        url.RawQuery = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        if (auto ok = parseAuthority(rest.substr(0, slash), url); !ok) return std::unexpected(ok.error());
        url.HasAuthority = true;
        // The path keeps its leading slash; "//host" alone leaves it empty.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    auto path = percentDecode(rest);
    if (!path) return fail("неверная %-последовательность в пути");
    url.Path = std::move(*path);
    return url;
}

std::vector<std::optional<std::string>> firstFormValues(std::string_view query,
                                                        std::span<const std::string_view> names) {
    std::vector<std::optional<std::string>> values(names.size());
    std::size_t found = 0;
    // Ends early once each name has its value: for names a and b, "a=1&b=2&a=3" gives 1 and 2 and
    // the last pair is never read.
    while (found < names.size() && !query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        std::size_t equals = pair.find('=');
        // Decoded after the split, so an escaped "&" or "=" stays part of a name or value.
        auto name = formDecode(pair.substr(0, equals));
        if (!name) continue;
        // A name listed twice fills its first slot alone; the second stays nullopt.
        auto slot = std::find(names.begin(), names.end(), *name);
        if (slot == names.end()) continue;
        auto& value = values[static_cast<std::size_t>(slot - names.begin())];
        if (value) continue;
        // A value that does not decode leaves the slot empty for a later pair: "a=%zz&a=2" gives
        // "2".
        value = formDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        if (value) ++found;
    }
    return values;
}

std::string urlScheme(std::string_view text) { return splitScheme(text).first; }

std::string urlHost(std::string_view text) {
    std::size_t start = text.find("://");
    if (start == std::string_view::npos) return "";
    std::string_view authority = text.substr(start + 3);
    // The authority is cut out before "@" is searched for, or one in the path or query would be
    // taken for the end of the user information.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        // The brackets are kept here, unlike in parsedURL::Host.
        return close == std::string_view::npos ? "" : std::string(authority.substr(0, close + 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace zarn
