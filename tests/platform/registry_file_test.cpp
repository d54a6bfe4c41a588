#include "platform/registry_file.h"

#include <gtest/gtest.h>

#include "base/json_text.h"
#include "support/sandbox.h"

namespace zarn {
namespace {

TEST(FileRegistry, ValuesSurviveAndReadAsWindowsWould) {
    testing::sandbox box;
    auto reg = fileRegistry(box / "registry.json");
    auto key = reg->openUserKey("Software\\Test");
    ASSERT_TRUE(key);
    ASSERT_TRUE((*key)->writeString("ProxyServer", "127.0.0.1:10832"));
    ASSERT_TRUE((*key)->writeDword("ProxyEnable", 1));

    auto again = fileRegistry(box / "registry.json")->openUserKey("Software\\Test");
    EXPECT_EQ((*again)->readString("ProxyServer"), "127.0.0.1:10832");
    EXPECT_EQ((*again)->readNumber("ProxyEnable"), 1u);
    // Types are kept: a number is no string and a string no number.
    EXPECT_FALSE((*again)->readString("ProxyEnable"));
    EXPECT_FALSE((*again)->readNumber("ProxyServer"));
    EXPECT_FALSE((*again)->readString("Missing"));

    auto document = parseJSON(box.read("registry.json"));
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["HKEY_CURRENT_USER\\Software\\Test"]["ProxyEnable"],
              orderedJSON::parse(R"({"type": "REG_DWORD", "value": 1})"));
}

TEST(FileRegistry, HandEditedTypes) {
    testing::sandbox box;
    box.write("registry.json", R"({"HKEY_CURRENT_USER\\K": {
        "a": {"type": "REG_EXPAND_SZ", "value": "%USERPROFILE%"},
        "b": {"type": "REG_QWORD", "value": 1},
        "c": {"type": "REG_BINARY", "value": "AA=="},
        "d": {"type": "REG_DWORD", "value": 4294967296}}})");
    auto key = *fileRegistry(box / "registry.json")->openUserKey("K");
    EXPECT_EQ(key->readString("a"), "%USERPROFILE%");
    EXPECT_EQ(key->readNumber("b"), 1u);
    EXPECT_FALSE(key->readString("c"));
    EXPECT_FALSE(key->readNumber("d"));
}

TEST(FileRegistry, ACorruptFileIsNeitherReadNorOverwritten) {
    testing::sandbox box;
    box.write("registry.json", "{not json");
    auto key = *fileRegistry(box / "registry.json")->openUserKey("K");
    EXPECT_FALSE(key->readNumber("ProxyEnable"));
    EXPECT_FALSE(key->writeDword("ProxyEnable", 0));
    EXPECT_EQ(box.read("registry.json"), "{not json");
}

}  // namespace
}  // namespace zarn
