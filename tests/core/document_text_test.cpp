/*
 * Checks how JSON values are written as text, comparing shortestNumber for single doubles and
 * documentText for whole trees with exact expected strings.
 */
#include "core/document_text.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(ShortestNumber, WritesTheShortestFormWithoutNeedlessFraction) {
    // The pairs pin both edges of the plain form: 1e-6 and 1e20 are still written out in digits,
    // while 1e-7 and 1e21 switch to an exponent, which carries a plus sign when positive.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1"},         {-2.0, "-2"},        {0.5, "0.5"},       {0.1, "0.1"},
        {1.25e-3, "0.00125"}, {1e-6, "0.000001"}, {1e-7, "1e-7"},     {1.5e-10, "1.5e-10"},
        {1e20, "100000000000000000000"},         {1e21, "1e+21"},    {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.0, "0"},         {443.0, "443"},      {3.14159, "3.14159"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(shortestNumber(value), text) << text;
}

TEST(DocumentText, IndentsSortsAndEscapes) {
    // The two long integers are the lowest int64 and the highest uint64; a detour through double
    // would round them. 2.0 must come out as 2.
    sortedJSON value = sortedJSON::parse(R"({"z":[1,2.0,0.5,[],{}],"a":{"y":"<b>&","b":null,"x":true},"m":-9223372036854775808,"n":18446744073709551615})");
    EXPECT_EQ(documentText(value),
              "{\n"
              "  \"a\": {\n"
              "    \"b\": null,\n"
              "    \"x\": true,\n"
              "    \"y\": \"\\u003cb\\u003e\\u0026\"\n"
              "  },\n"
              "  \"m\": -9223372036854775808,\n"
              "  \"n\": 18446744073709551615,\n"
              "  \"z\": [\n"
              "    1,\n"
              "    2,\n"
              "    0.5,\n"
              "    [],\n"
              "    {}\n"
              "  ]\n"
              "}");
}

TEST(DocumentText, ReplacesInvalidUtf8AndEscapesControls) {
    // The byte 0xFF cannot occur in UTF-8, so it becomes U+FFFD, the bytes EF BF BD.
    sortedJSON value = {{"k\x01", std::string("a\xff\n\"\\")}};
    EXPECT_EQ(documentText(value), "{\n  \"k\\u0001\": \"a\xEF\xBF\xBD\\n\\\"\\\\\"\n}");
}

}  // namespace
}  // namespace zarn
