#pragma once
// Raw spans of JSON text, for answers whose members must be kept byte for byte. The functions
// that walk objects and arrays expect text that a JSON reader has already accepted.
#include <string_view>
#include <vector>

namespace zarn {

// One past the end of the JSON value that starts at `from` (after white space); npos when the
// text ends before the value does.
std::size_t jsonValueEnd(std::string_view text, std::size_t from = 0);

struct jsonMember {
    std::string_view Key;    // the key as written, quotes and escapes included
    std::string_view Value;  // the value as written
};

// The members of an object, in the order written, duplicates included.
std::vector<jsonMember> jsonObjectMembers(std::string_view object);

// The elements of an array, in order.
std::vector<std::string_view> jsonArrayElements(std::string_view array);

}  // namespace zarn
