#pragma once
// JSON as this program writes it: <, > and & escaped as \u003c, \u003e, \u0026, and bytes that
// are not valid UTF-8 replaced by U+FFFD so that every document stays valid JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zarn {

// Records keep their members in field order; free-form answers sort theirs by key.
using recordJSON = nlohmann::ordered_json;
using answerJSON = nlohmann::json;

// Escapes <, > and & in serialized JSON; outside strings these characters cannot occur.
std::string escapeMarkup(std::string_view text);

// indent < 0: compact; otherwise that many spaces per level.
template <class JSON>
std::string jsonText(const JSON& value, int indent = -1) {
    return escapeMarkup(value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace));
}

// Tolerant readers: a member that is missing, null or of the wrong type leaves the field as it was.
void readText(const recordJSON& object, std::string_view key, std::string& field);
void readInt(const recordJSON& object, std::string_view key, std::int64_t& field);
void readFlag(const recordJSON& object, std::string_view key, bool& field);
void readOptionalFlag(const recordJSON& object, std::string_view key, std::optional<bool>& field);
void readOptionalInt(const recordJSON& object, std::string_view key, std::optional<std::int64_t>& field);

// Parses without throwing; nullopt for text that is not one JSON value.
std::optional<recordJSON> parseJSON(std::string_view text);

}  // namespace zarn
