#include "base/json_text.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

std::string nested(std::size_t levels, char open = '[', char close = ']') {
    return std::string(levels, open) + std::string(levels, close);
}

TEST(JsonText, NestingLimit) {
    struct testCase {
        std::string text;
        bool within;
    };
    const testCase cases[] = {
        {nested(64), true},
        {nested(65), false},
        {"{\"a\":" + nested(63) + "}", true},
        {"{\"a\":" + nested(64) + "}", false},
        {"[\"" + std::string(1000, '[') + "\"]", true},      // inside a string it is text
        {"[\"\\\"" + std::string(1000, '{') + "\"]", true},  // an escaped quote does not end the string
        {"[[]" + std::string(20, ']') + nested(64), true},  // stray closers do not lend depth
        {std::string(100000, '['), false},                   // unbalanced and deep
        {"{\"a\":[1,{\"b\":[2,{\"c\":3}]}]}", true},
    };
    for (const auto& [text, within] : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        EXPECT_EQ(jsonDepthWithin(text), within);
        if (!within) {
            EXPECT_FALSE(parseJSON(text));
        }
    }
    EXPECT_TRUE(parseJSON(nested(64)));
    EXPECT_FALSE(parseJSON(nested(50000)));
    EXPECT_FALSE(parseAnswerJSON(nested(65)));
}

TEST(JsonText, InvalidUtf8ReadsAsReplacementCharacters) {
    const std::string r = "\uFFFD";
    struct testCase {
        std::string in, out;
    };
    const testCase cases[] = {
        {"plain", "plain"},
        {"Рига 😀 €", "Рига 😀 €"},
        {"a\xff" "b", "a" + r + "b"},
        {"\x80\x80", r + r},                  // lone continuation bytes, one each
        {"\xc0\xaf", r + r},                  // an overlong slash
        {"\xe0\x80\x80", r + r + r},          // overlong: E0 needs A0..BF next
        {"\xed\xa0\x80", r + r + r},          // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
        {"\xe2\x82" "x", r + "x"},            // a cut sequence is one replacement
        {"\xf0\x9f\x98", r},                  // cut at the end
        {"\xd0", r},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(validUTF8(in), out);
    }
    auto parsed = parseJSON("{\"remark\":\"Рига \xff 1\"}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["remark"], "Рига " + r + " 1");
}

}  // namespace
}  // namespace zarn
