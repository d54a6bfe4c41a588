#pragma once
// JSON as this program writes it: <, > and & escaped as \u003c, \u003e, \u0026, and bytes that
// are not valid UTF-8 replaced by U+FFFD so that every document stays valid JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zarn {

// Named for their members' order, which is what tells them apart: orderedJSON keeps the order
// they are set in (records written field by field: the state file, the state document), sortedJSON
// sorts them by key (free-form answers, and documents whose order is the key order, such as the
// core's configuration).
using orderedJSON = nlohmann::ordered_json;
using sortedJSON = nlohmann::json;

// Escapes <, > and & in serialized JSON; outside strings these characters cannot occur.
std::string escapeMarkup(std::string_view text);

// indent < 0: compact; otherwise that many spaces per level.
template <class JSON>
std::string jsonText(const JSON& value, int indent = -1) {
    return escapeMarkup(value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace));
}

// Tolerant readers: a member that is missing, null or of the wrong type leaves the field as it was.
void readText(const orderedJSON& object, std::string_view key, std::string& field);
void readInt(const orderedJSON& object, std::string_view key, std::int64_t& field);
void readFlag(const orderedJSON& object, std::string_view key, bool& field);
void readOptionalFlag(const orderedJSON& object, std::string_view key, std::optional<bool>& field);
void readOptionalInt(const orderedJSON& object, std::string_view key, std::optional<std::int64_t>& field);

// JSON nested deeper than this is refused wherever the program reads it, as malformed. The
// program's documents are a few levels deep; a hostile one of tens of thousands of levels would
// exhaust the stack of every recursive reader and writer.
inline constexpr std::size_t kMaxJSONDepth = 64;

// Whether no array or object in the text lies deeper than the limit; the contents of strings
// do not count. The text need not be valid JSON.
bool jsonDepthWithin(std::string_view text, std::size_t limit = kMaxJSONDepth);

// The text with each ill-formed UTF-8 sequence (its maximal part that could begin a character)
// replaced by U+FFFD, so that a stray byte inside a string spoils only that character.
std::string validUTF8(std::string_view text);

// The text with each escape of a lone surrogate inside a string (a \uD800-\uDBFF not followed
// by an escaped low one, or a \uDC00-\uDFFF without an escaped high one just before it)
// rewritten as \ufffd. The JSON reader refuses such escapes, which would fail a whole document
// for one character; other text, valid pairs and escaped backslashes included, is kept.
std::string loneSurrogatesReplaced(std::string_view text);

// JSON from outside made readable: validUTF8, then loneSurrogatesReplaced. Every reader of JSON
// from outside the program parses this.
std::string readableJSON(std::string_view text);

// Parses without throwing: invalid UTF-8 and lone surrogate escapes read as U+FFFD; nullopt for text that is not one JSON
// value or is nested deeper than kMaxJSONDepth.
std::optional<orderedJSON> parseJSON(std::string_view text);
// The same, with members sorted by key.
std::optional<sortedJSON> parseSortedJSON(std::string_view text);

}  // namespace zarn
