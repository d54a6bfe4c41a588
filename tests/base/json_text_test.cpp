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
    EXPECT_FALSE(parseSortedJSON(nested(65)));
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

// The JSON reader refuses an escaped surrogate without its partner; one such character in a
// backend's answer or the state file is read as U+FFFD instead of failing the whole document.
TEST(JsonText, LoneSurrogateEscapesReadAsReplacementCharacters) {
    const std::string r = "\uFFFD";
    struct testCase {
        const char* name;
        std::string string;     // a JSON string as written, quotes included
        std::string rewritten;  // the same after loneSurrogatesReplaced
        std::string value;      // what it reads as
    };
    const testCase cases[] = {
        {"lone high", R"("\ud800")", R"("\ufffd")", r},
        {"lone high, upper-case digits", R"("a\uDBFFb")", R"("a\ufffdb")", "a" + r + "b"},
        {"lone low", R"("\udc00x")", R"("\ufffdx")", r + "x"},
        {"low before high", R"("\udc00\ud800")", R"("\ufffd\ufffd")", r + r},
        {"high, then a non-surrogate escape", R"("\ud800\u0041")", R"("\ufffd\u0041")", r + "A"},
        {"high, then another escape", R"("\ud800\n")", R"("\ufffd\n")", r + "\n"},
        {"high, then a letter", R"("\ud800u")", R"("\ufffdu")", r + "u"},
        {"high, then a pair", R"("\ud800\ud83d\ude00")", R"("\ufffd\ud83d\ude00")", r + "😀"},
        {"a pair is kept", R"("\ud83d\ude00 \uD800\uDC00")", R"("\ud83d\ude00 \uD800\uDC00")", "😀 \U00010000"},
        {"an escaped backslash before u is text", R"("\\ud800")", R"("\\ud800")", R"(\ud800)"},
        {"an escaped backslash, then a lone high", R"("\\\ud800")", R"("\\\ufffd")", "\\" + r},
        {"an escaped quote does not end the string", R"("\"\udfff")", R"("\"\ufffd")", "\"" + r},
        {"other escapes are kept", R"("\u00e9\t\/")", R"("\u00e9\t\/")", "é\t/"},
    };
    for (const auto& [name, string, rewritten, value] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(loneSurrogatesReplaced(string), rewritten);
        // In a value and in a key, read by both kinds of reader.
        auto record = parseJSON("{\"v\":[" + string + "]," + string + ":1}");
        ASSERT_TRUE(record);
        EXPECT_EQ((*record)["v"][0], value);
        EXPECT_TRUE(record->contains(value));
        auto answer = parseSortedJSON(string);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, value);
    }
    // Outside strings nothing is rewritten, and text that is no JSON stays none.
    EXPECT_EQ(loneSurrogatesReplaced(R"(\ud800 "\ud800")"), R"(\ud800 "\ufffd")");
    EXPECT_FALSE(parseJSON(R"(["\ud80"])"));
    EXPECT_FALSE(parseJSON(R"(["\ud800)"));
    // Invalid UTF-8 and a lone surrogate in one document.
    auto both = parseJSON("[\"\xff\\udc00\"]");
    ASSERT_TRUE(both);
    EXPECT_EQ((*both)[0], r + r);
}

}  // namespace
}  // namespace zarn
