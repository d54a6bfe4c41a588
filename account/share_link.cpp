#include "account/share_link.h"

#include <array>
#include <limits>

#include "base/format.h"
#include "base/unicode_space.h"
#include "base/url.h"

namespace zarn {

namespace {

// The white space of the remark patterns: tab, line feed, form feed, carriage return and space.
bool isBlank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool isLabelChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

constexpr std::size_t kMinLabel = 6;

std::size_t skip(std::string_view text, std::size_t from, bool (*accept)(char)) {
    while (from < text.size() && accept(text[from])) ++from;
    return from;
}

// Removes every match of \s*\([A-Za-z0-9_.-]{6,}\), leftmost first, without overlap. A failed
// attempt skips the whole run it scanned: no position inside that run can start a match, which
// keeps the scan linear on long runs of blanks or label characters.
std::string dropLabels(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t open = skip(text, i, isBlank);
        if (open < text.size() && text[open] == '(') {
            std::size_t close = skip(text, open + 1, isLabelChar);
            if (close < text.size() && text[close] == ')' && close - open - 1 >= kMinLabel) {
                i = close + 1;
                continue;
            }
            out.append(text.substr(i, close - i));
            i = close;
            continue;
        }
        if (open == i) ++open;
        out.append(text.substr(i, open - i));
        i = open;
    }
    return out;
}

// Replaces every run of two or more blanks with one space.
std::string foldBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = skip(text, i, isBlank);
        if (end - i >= 2) {
            out += ' ';
            i = end;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::optional<std::int64_t> decimalPort(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

enum parameter { pType, pPath, pHost, pSecurity, pSNI, pFlow, pAllowInsecure, pAllowInsecureLower, pCount };
constexpr std::array<std::string_view, pCount> kParameters = {
    "type", "path", "host", "security", "sni", "flow", "allowInsecure", "allowinsecure",
};

}  // namespace

std::string trimRemark(std::string_view text) {
    return std::string(trimUnicodeSpace(foldBlanks(dropLabels(text))));
}

result<server> parseLink(std::string_view line) {
    auto url = parseURL(line);
    if (!url) return std::unexpected(url.error());
    if (url->Scheme != "vless" && url->Scheme != "trojan")
        return fail(format("протокол %q не поддерживается", url->Scheme));
    auto port = decimalPort(url->Port);
    if (!port) return fail("нет порта");

    server s;
    s.Protocol = url->Scheme;
    s.Address = url->Host;
    s.Port = *port;
    s.ID = url->User;

    auto values = firstFormValues(url->RawQuery, kParameters);
    auto value = [&](parameter p) { return values[p].value_or(""); };
    s.Network = value(pType).empty() ? "tcp" : value(pType);
    s.Path = value(pPath);
    s.Host = value(pHost);
    s.Security = value(pSecurity).empty() ? "none" : value(pSecurity);
    s.SNI = !value(pSNI).empty() ? value(pSNI) : !s.Host.empty() ? s.Host : s.Address;
    s.Flow = value(pFlow);
    s.Insecure = value(pAllowInsecure) == "1" || equalsIgnoringCase(value(pAllowInsecureLower), "true");

    // The fall-back is chosen before the clean-up: a fragment that cleans up to nothing stays empty.
    s.Remark = trimRemark(url->Fragment.empty() ? s.Address : url->Fragment);
    return s;
}

}  // namespace zarn
