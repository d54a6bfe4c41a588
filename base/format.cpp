/*
 * Text helpers behind the program's messages: trimming, lower case, durations, quoting and the
 * filling of placeholders. The format template has already turned its arguments into strings when
 * substitute gets them, so %s, %v and %d do the same thing and only %q changes the value. Values
 * left over are dropped.
 */
#include "base/format.h"

#include <cstdio>

namespace zarn {

std::string trimSpace(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Zero units after the first one shown are kept: 3605 s is 1 hour, 3605 % 3600 / 60 = 0 minutes
// and 5 seconds.
std::string durationText(std::chrono::seconds duration) {
    long long total = duration.count();
    long long hours = total / 3600, minutes = total % 3600 / 60, seconds = total % 60;
    if (hours > 0) return format("%dh%dm%ds", hours, minutes, seconds);
    if (minutes > 0) return format("%dm%ds", minutes, seconds);
    return format("%ds", seconds);
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    // As a signed char, a UTF-8 byte above 0x7F would be negative, pass the test for control
    // characters and be escaped.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\x%02x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

namespace detail {

std::string substitute(std::string_view format, const std::string* values, std::size_t count) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A "%" that ends the text has no verb after it and is copied.
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        char verb = format[++i];
        if (verb == '%') {
            out += '%';
        } else if (next < count && (verb == 's' || verb == 'v' || verb == 'd')) {
            out += values[next++];
        } else if (next < count && verb == 'q') {
            out += quoted(values[next++]);
        } else {
            // An unknown verb, or one with no value left, stays as written and uses up no value.
            out += '%';
            out += verb;
        }
    }
    return out;
}

}  // namespace detail

}  // namespace zarn
