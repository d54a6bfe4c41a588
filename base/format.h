#pragma once
// Fills %s, %v and %d (and %q, quoted) in a message with the values given, in order.
// The message texts of the program are written with these placeholders.
#include <chrono>
#include <concepts>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zarn {

inline std::string toText(std::string_view text) { return std::string(text); }
inline std::string toText(const char* text) { return text; }
inline std::string toText(const std::string& text) { return text; }
inline std::string toText(const error& e) { return e.message; }
inline std::string toText(std::integral auto number) { return std::to_string(number); }

// The text without white space at either end.
std::string trimSpace(std::string_view text);

// The text with its ASCII capitals in lower case; other bytes as they are.
std::string asciiLower(std::string_view text);

// "45s", "3m12s", "1h0m5s": leading zero units left out.
std::string durationText(std::chrono::seconds duration);

// A text in double quotes with the escapes a reader needs to see its bytes.
std::string quoted(std::string_view text);

namespace detail {
std::string substitute(std::string_view format, const std::string* values, std::size_t count);
}

template <class... Args>
std::string format(std::string_view format, const Args&... args) {
    const std::string values[] = {toText(args)..., std::string()};
    return detail::substitute(format, values, sizeof...(Args));
}

}  // namespace zarn
