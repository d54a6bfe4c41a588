#include "base/json_text.h"

namespace zarn {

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

const recordJSON* member(const recordJSON& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Integers only; an unsigned value beyond the signed range does not fit a field.
std::optional<std::int64_t> intValue(const recordJSON* value) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    return value->get<std::int64_t>();
}

}  // namespace

void readText(const recordJSON& object, std::string_view key, std::string& field) {
    if (auto* value = member(object, key); value && value->is_string()) field = value->get<std::string>();
}

void readInt(const recordJSON& object, std::string_view key, std::int64_t& field) {
    if (auto number = intValue(member(object, key))) field = *number;
}

void readFlag(const recordJSON& object, std::string_view key, bool& field) {
    if (auto* value = member(object, key); value && value->is_boolean()) field = value->get<bool>();
}

void readOptionalFlag(const recordJSON& object, std::string_view key, std::optional<bool>& field) {
    if (auto* value = member(object, key); value && value->is_boolean()) field = value->get<bool>();
}

void readOptionalInt(const recordJSON& object, std::string_view key, std::optional<std::int64_t>& field) {
    if (auto number = intValue(member(object, key))) field = number;
}

std::optional<recordJSON> parseJSON(std::string_view text) {
    recordJSON value = recordJSON::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace zarn
