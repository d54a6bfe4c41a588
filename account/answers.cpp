#include "account/answers.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>

#include "base/format.h"
#include "base/json_span.h"
#include "base/json_text.h"

namespace zarn {

namespace {

// Calls the handler with each member's key in lower case and its raw value.
using memberHandler = std::function<status(const std::string& key, std::string_view value)>;

std::string lowerKey(std::string_view rawKey) {
    sortedJSON parsed = sortedJSON::parse(rawKey, nullptr, false);
    std::string key = parsed.is_string() ? parsed.get<std::string>() : std::string();
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

bool isNull(std::string_view value) { return value == "null"; }

status typeError(const std::string& key) { return fail(format("в ответе поле %q не того типа", key)); }

// An object, or null for no members. The text has been accepted by the JSON reader.
status eachMember(std::string_view object, const memberHandler& handler) {
    if (isNull(object)) return {};
    if (!object.starts_with('{')) return fail("ответ не объект JSON");
    for (const auto& member : jsonObjectMembers(object))
        if (auto ok = handler(lowerKey(member.Key), member.Value); !ok) return ok;
    return {};
}

// The strict readers of the backend's answers: a member of another type than its field's is an
// error (null leaves the field as it is), where the tolerant readers of base/json_text.h pass it by.
status requireText(const std::string& key, std::string_view value, std::string& field) {
    if (isNull(value)) return {};
    sortedJSON parsed = sortedJSON::parse(value, nullptr, false);
    if (!parsed.is_string()) return typeError(key);
    field = parsed.get<std::string>();
    return {};
}

std::optional<std::int64_t> integer(std::string_view value) {
    sortedJSON parsed = sortedJSON::parse(value, nullptr, false);
    if (parsed.is_number_unsigned()) {
        auto number = parsed.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (parsed.is_number_integer()) return parsed.get<std::int64_t>();
    return std::nullopt;
}

status requireInt(const std::string& key, std::string_view value, std::int64_t& field) {
    if (isNull(value)) return {};
    auto number = integer(value);
    if (!number) return typeError(key);
    field = *number;
    return {};
}

status requireOptionalInt(const std::string& key, std::string_view value, std::optional<std::int64_t>& field) {
    if (isNull(value)) {
        field.reset();
        return {};
    }
    auto number = integer(value);
    if (!number) return typeError(key);
    field = number;
    return {};
}

status requireTextList(const std::string& key, std::string_view value, std::vector<std::string>& field) {
    field.clear();
    if (isNull(value)) return {};
    if (!value.starts_with('[')) return typeError(key);
    for (std::string_view element : jsonArrayElements(value)) {
        std::string text;
        if (auto ok = requireText(key, element, text); !ok) return ok;
        field.push_back(std::move(text));
    }
    return {};
}

// Rules stay the bytes they arrived as. An element that is not an object is dropped alone:
// failing the whole answer would lose every rule, and Russian services would go through the proxy.
status requireRawObjects(const std::string& key, std::string_view value, std::vector<std::string>& field) {
    field.clear();
    if (isNull(value)) return {};
    if (!value.starts_with('[')) return typeError(key);
    for (std::string_view element : jsonArrayElements(value))
        if (element.starts_with('{')) field.emplace_back(element);
    return {};
}

status readSettings(std::string_view value, routingSettings& settings) {
    if (!isNull(value) && !value.starts_with('{')) return typeError("settings");
    return eachMember(value, [&](const std::string& key, std::string_view member) -> status {
        if (key == "domain_strategy") return requireText(key, member, settings.DomainStrategy);
        if (key == "direct_dns") return requireTextList(key, member, settings.DirectDNS);
        return {};
    });
}

std::string_view trimJSONSpace(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The body must be exactly one JSON value; gives that value without the white space around it.
result<std::string_view> wholeValue(std::string_view body) {
    std::string_view value = trimJSONSpace(body);
    if (value.empty()) return fail("пустой ответ");
    if (!sortedJSON::accept(value)) return fail("ответ не JSON");
    return value;
}

// The first JSON value of the body; what follows it is not looked at.
result<std::string_view> firstValue(std::string_view body) {
    std::string_view text = trimJSONSpace(body);
    if (text.empty()) return fail("пустой ответ");
    std::size_t end = jsonValueEnd(text);
    if (end == std::string_view::npos || !sortedJSON::accept(text.substr(0, end))) return fail("ответ не JSON");
    return text.substr(0, end);
}

enum class extent { whole, first };

// Bytes that are not UTF-8, and escapes of lone surrogates, become U+FFFD rather than failing the
// whole answer.
template <class Answer, class Fill>
result<Answer> decodeWith(std::string_view body, extent taken, Fill fill) {
    const std::string text = readableJSON(body);
    result<std::string_view> value = taken == extent::whole ? wholeValue(text) : firstValue(text);
    if (!value) return std::unexpected(value.error());
    if (!jsonDepthWithin(*value)) return fail(format("ответ не JSON: вложен глубже %d уровней", kMaxJSONDepth));
    Answer answer;
    auto ok = eachMember(*value, [&](const std::string& key, std::string_view member) { return fill(answer, key, member); });
    if (!ok) return std::unexpected(ok.error());
    return answer;
}

// A join code lives a few minutes; a lifetime past a day, or below zero, is not believed.
constexpr std::int64_t kMaxCodeSeconds = 24 * 60 * 60;

}  // namespace

result<codeAnswer> decodeCodeAnswer(std::string_view body) {
    result<codeAnswer> decoded = decodeWith<codeAnswer>(body, extent::whole, [](codeAnswer& answer, const std::string& key,
                                                                                 std::string_view value) -> status {
        if (key == "status") return requireText(key, value, answer.Status);
        if (key == "code") return requireText(key, value, answer.Code);
        if (key == "ttl_seconds") return requireInt(key, value, answer.TTLSeconds);
        if (key == "message") return requireText(key, value, answer.Message);
        return {};
    });
    if (decoded) decoded->TTLSeconds = std::clamp<std::int64_t>(decoded->TTLSeconds, 0, kMaxCodeSeconds);
    return decoded;
}

result<startAnswer> decodeStartAnswer(std::string_view body) {
    return decodeWith<startAnswer>(body, extent::whole, [](startAnswer& answer, const std::string& key,
                                                        std::string_view value) -> status {
        if (key == "status") return requireText(key, value, answer.Status);
        if (key == "subscription_url") return requireText(key, value, answer.SubscriptionURL);
        if (key == "subscription_name") return requireText(key, value, answer.SubscriptionName);
        if (key == "username") return requireText(key, value, answer.Username);
        if (key == "days_left") return requireOptionalInt(key, value, answer.DaysLeft);
        if (key == "routing_version") return requireInt(key, value, answer.RoutingVersion);
        if (key == "message") return requireText(key, value, answer.Message);
        return {};
    });
}

result<routingAnswer> decodeRoutingAnswer(std::string_view body) {
    return decodeWith<routingAnswer>(body, extent::first, [](routingAnswer& answer, const std::string& key,
                                                          std::string_view value) -> status {
        if (key == "version") return requireInt(key, value, answer.Version);
        if (key == "settings") return readSettings(value, answer.Settings);
        if (key == "ru_direct") return requireRawObjects(key, value, answer.RuDirect);
        if (key == "common") return requireRawObjects(key, value, answer.Common);
        return {};
    });
}

}  // namespace zarn
