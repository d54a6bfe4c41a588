/*
 * Turns JSON text into values and copies single members into a caller's fields. Parsing measures
 * the nesting first, then mends bad bytes and lone surrogates, and only then runs the parser; text
 * that is too deep or malformed gives nullopt. The read functions leave a field as it was when the
 * member is absent or has another type, so defaults can be set beforehand. escapeMarkup stands
 * apart and works on finished JSON text.
 */
#include "base/json_text.h"

namespace zarn {

// In valid JSON these three characters occur only inside strings, so the escapes change the
// spelling and not the value.
std::string escapeMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

const orderedJSON* member(const orderedJSON& object, std::string_view key) {
    // Anything but an object counts as having no members, so the callers need no check of their
    // own.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Integers only; an unsigned value beyond the signed range does not fit a field.
std::optional<std::int64_t> intValue(const orderedJSON* value) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    // is_number_integer holds for unsigned values too, and 2^63 would turn negative in the
    // conversion below.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    return value->get<std::int64_t>();
}

}  // namespace

void readText(const orderedJSON& object, std::string_view key, std::string& field) {
    if (auto* value = member(object, key); value && value->is_string()) field = value->get<std::string>();
}

void readInt(const orderedJSON& object, std::string_view key, std::int64_t& field) {
    if (auto number = intValue(member(object, key))) field = *number;
}

void readFlag(const orderedJSON& object, std::string_view key, bool& field) {
    if (auto* value = member(object, key); value && value->is_boolean()) field = value->get<bool>();
}

void readOptionalFlag(const orderedJSON& object, std::string_view key, std::optional<bool>& field) {
    if (auto* value = member(object, key); value && value->is_boolean()) field = value->get<bool>();
}

void readOptionalInt(const orderedJSON& object, std::string_view key, std::optional<std::int64_t>& field) {
    if (auto number = intValue(member(object, key))) field = number;
}

// Counts open brackets outside strings: "[[1]]" reaches 2, so it passes a limit of 2 and fails a
// limit of 1. Matching bracket kinds is left to the parser.
bool jsonDepthWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '"':
                // Stops on the closing quote, which the outer loop then steps over; seen again, it
                // would open a new string.
                for (++i; i < text.size() && text[i] != '"'; ++i)
                    if (text[i] == '\\') ++i;
                break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                // A surplus closing bracket must not wrap the unsigned depth.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

namespace {

struct sequence {
    std::size_t length;  // 0: the byte cannot begin a character
    unsigned char low, high;  // the range of the second byte
};

// Unicode's table of well-formed UTF-8 byte sequences, by their first byte.
sequence sequenceShape(unsigned char lead) {
    // C0 and C1 are left out: they could only spell ASCII characters in two bytes.
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    // The raised lower bound here and after F0 shuts out characters spelt longer than needed.
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    // Must come after the tests for ED, which this range includes; otherwise surrogates would
    // pass.
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing past U+10FFFF
    return {0, 0, 0};
}

}  // namespace

std::string validUTF8(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        auto [length, low, high] = sequenceShape(lead);
        // end moves past the lead and the bytes that fit it, so a broken sequence costs one
        // replacement and reading resumes at the first byte that does not fit: E2 82 41 becomes
        // U+FFFD and "A". A byte that cannot begin a character is replaced alone.
        std::size_t end = i + 1;
        if (length > 0 && end < text.size() && byte(end) >= low && byte(end) <= high) {
            ++end;
            while (end < i + length && end < text.size() && byte(end) >= 0x80 && byte(end) <= 0xBF) ++end;
        }
        if (length > 0 && end == i + length) out.append(text.substr(i, length));
        else out += kReplacement;
        i = end;
    }
    return out;
}

namespace {

// The code unit of a \u escape at `at` ("\\u" and four hexadecimal digits); nullopt for none.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
    // The length is tested first, so a text that ends within the escape is not read past its end.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (char c : text.substr(at + 2, 4)) {
        unit <<= 4;
        if (c >= '0' && c <= '9') unit |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') unit |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') unit |= static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
    }
    return unit;
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string loneSurrogatesReplaced(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        // Each quote seen here opens or closes a string, as an escaped one inside a string is
        // passed together with its backslash below.
        if (c == '"') inString = !inString;
        if (!inString || c != '\\') {
            out += c;
            ++i;
            continue;
        }
        std::optional<unsigned> unit = escapedUnit(text, i);
        if (!unit) {  // another escape, kept with the character it escapes
            // If the backslash is the last character, substr gives it alone and the loop ends.
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        if (isHighSurrogate(*unit)) {
            if (std::optional<unsigned> next = escapedUnit(text, i + 6); next && isLowSurrogate(*next)) {
                out.append(text.substr(i, 12));
                i += 12;
                continue;
            }
            // Only the high half is replaced. The escape after it gets a round of its own, so a
            // high half before a whole pair does not spoil the pair.
            out += "\\ufffd";
        } else if (isLowSurrogate(*unit)) {
            out += "\\ufffd";
        } else {
            out.append(text.substr(i, 6));
        }
        i += 6;
    }
    return out;
}

// The first step mends raw bytes, the second escapes; escapes are plain ASCII and pass the first
// unchanged.
std::string readableJSON(std::string_view text) { return loneSurrogatesReplaced(validUTF8(text)); }

namespace {

template <class JSON>
std::optional<JSON> parseWithin(std::string_view text) {
    if (!jsonDepthWithin(text)) return std::nullopt;
    // The last argument turns exceptions off: a syntax error yields a discarded value, tested
    // next.
    JSON value = JSON::parse(readableJSON(text), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<orderedJSON> parseJSON(std::string_view text) { return parseWithin<orderedJSON>(text); }

std::optional<sortedJSON> parseSortedJSON(std::string_view text) { return parseWithin<sortedJSON>(text); }

}  // namespace zarn
