/*
 * Finds where JSON values begin and end without building them, and hands out views into the
 * caller's text. jsonValueEnd picks a scanner by the value's first character; eachItem uses it to
 * step through an object or array, and the two collecting functions gather what eachItem visits.
 * The views own nothing, so they are good only while that text lives.
 */
#include "base/json_span.h"

namespace zarn {

namespace {

constexpr auto npos = std::string_view::npos;

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view text, std::size_t i) {
    while (i < text.size() && isJsonSpace(text[i])) ++i;
    return i;
}

// One past the closing quote of the string whose opening quote is at i.
std::size_t stringEnd(std::string_view text, std::size_t i) {
    // A backslash takes the next character with it, so an escaped quote does not end the string.
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i + 1;
    }
    return npos;
}

// Must start on an opening bracket, or the unsigned depth would wrap at the first closing one.
// Strings are jumped over whole, so brackets inside them do not count. Both kinds of bracket share
// the counter: "[{}]" goes 1, 2, 1, 0 and ends at 4.
std::size_t containerEnd(std::string_view text, std::size_t i) {
    std::size_t depth = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            i = stringEnd(text, i);
            if (i == npos) return npos;
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
    }
    return npos;
}

// Takes numbers, true, false and null up to the next space or punctuation. An empty scalar gives
// npos, which makes eachItem stop instead of standing still.
std::size_t scalarEnd(std::string_view text, std::size_t i) {
    std::size_t start = i;
    while (i < text.size() && !isJsonSpace(text[i]) && std::string_view(",:[]{}\"").find(text[i]) == npos) ++i;
    return i == start ? npos : i;
}

// Calls visit(begin, end) for each item between the brackets of a container at its start; an
// object's items are "key: value" pairs, split by the caller.
template <class Visit>
void eachItem(std::string_view text, bool isObject, Visit visit) {
    std::size_t i = skipSpace(text, 0);
    if (i >= text.size()) return;
    i = skipSpace(text, i + 1);
    while (i < text.size() && text[i] != '}' && text[i] != ']') {
        std::size_t keyEnd = npos;
        if (isObject) {
            keyEnd = stringEnd(text, i);
            if (keyEnd == npos) return;
            std::size_t colon = skipSpace(text, keyEnd);
            if (colon >= text.size() || text[colon] != ':') return;
            std::size_t valueStart = skipSpace(text, colon + 1);
            std::size_t valueEnd = jsonValueEnd(text, valueStart);
            // On broken text the walk just ends; items already visited stay with the caller.
            if (valueEnd == npos) return;
            visit(text.substr(i, keyEnd - i), text.substr(valueStart, valueEnd - valueStart));
            i = valueEnd;
        } else {
            std::size_t end = jsonValueEnd(text, i);
            if (end == npos) return;
            visit(std::string_view(), text.substr(i, end - i));
            i = end;
        }
        i = skipSpace(text, i);
        if (i < text.size() && text[i] == ',') i = skipSpace(text, i + 1);
    }
}

}  // namespace

std::size_t jsonValueEnd(std::string_view text, std::size_t from) {
    std::size_t i = skipSpace(text, from);
    if (i >= text.size()) return npos;
    switch (text[i]) {
        case '"': return stringEnd(text, i);
        case '{':
        case '[': return containerEnd(text, i);
        default: return scalarEnd(text, i);
    }
}

// A nested container comes back as one span: {"a": [1, 2]} gives a single member whose value is
// [1, 2].
std::vector<jsonMember> jsonObjectMembers(std::string_view object) {
    std::vector<jsonMember> members;
    eachItem(object, true, [&](std::string_view key, std::string_view value) { members.push_back({key, value}); });
    return members;
}

std::vector<std::string_view> jsonArrayElements(std::string_view array) {
    std::vector<std::string_view> elements;
    eachItem(array, false, [&](std::string_view, std::string_view value) { elements.push_back(value); });
    return elements;
}

}  // namespace zarn
