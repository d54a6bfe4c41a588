// The registry seam against Windows' own registry (under Wine, the prefix's): values keep their
// types, Cyrillic text survives, and what the program does not write reads as it should.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/wide.h"

namespace zarn {
namespace {

constexpr const wchar_t* kTestKey = L"Software\\zarn-tests";

class RealRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(raw_);
        RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
        RegDeleteKeyW(HKEY_CURRENT_USER, kTestKey);
    }
    void setRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExW(raw_, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }
    DWORD rawType(const wchar_t* name) {
        DWORD type = 0;
        RegQueryValueExW(raw_, name, nullptr, &type, nullptr, nullptr);
        return type;
    }
    std::unique_ptr<registryKey> open() {
        auto key = systemRegistry({})->openUserKey("Software\\zarn-tests");
        EXPECT_TRUE(key) << key.error().message;
        return key ? std::move(*key) : nullptr;
    }

    HKEY raw_ = nullptr;
};

TEST_F(RealRegistry, WrittenValuesReadBackWithTheirTypes) {
    auto key = open();
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeString("ProxyServer", "127.0.0.1:10832"));
    ASSERT_TRUE(key->writeString("Прокси", "сервер; <local>"));
    ASSERT_TRUE(key->writeString("Empty", ""));
    ASSERT_TRUE(key->writeDword("ProxyEnable", 0x01020304));

    EXPECT_EQ(key->readString("ProxyServer"), "127.0.0.1:10832");
    EXPECT_EQ(key->readString("Прокси"), "сервер; <local>");
    EXPECT_EQ(key->readString("Empty"), "");
    EXPECT_EQ(key->readNumber("ProxyEnable"), 0x01020304u);
    EXPECT_EQ(rawType(L"ProxyServer"), static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(rawType(L"ProxyEnable"), static_cast<DWORD>(REG_DWORD));
    DWORD number = 0, size = sizeof number;
    RegQueryValueExW(raw_, L"ProxyEnable", nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size);
    EXPECT_EQ(number, 0x01020304u);

    // A number is no text and a text no number; a missing value is neither.
    EXPECT_FALSE(key->readString("ProxyEnable"));
    EXPECT_FALSE(key->readNumber("ProxyServer"));
    EXPECT_FALSE(key->readString("Missing"));
    EXPECT_FALSE(key->readNumber("Missing"));
}

TEST_F(RealRegistry, ValuesWrittenByOthersReadAsWindowsKeepsThem) {
    const wchar_t expand[] = L"%USERPROFILE%\\прокси";
    setRaw(L"Expand", REG_EXPAND_SZ, expand, sizeof expand);
    const wchar_t unterminated[] = {L'a', L':', L'1'};  // stored without its closing zero
    setRaw(L"Unterminated", REG_SZ, unterminated, sizeof unterminated);
    const unsigned long long big = 0x100000002ull;
    setRaw(L"Qword", REG_QWORD, &big, sizeof big);
    const unsigned char binary[] = {1, 0, 0, 0};
    setRaw(L"Binary", REG_BINARY, binary, sizeof binary);

    auto key = open();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->readString("Expand"), "%USERPROFILE%\\прокси");
    EXPECT_EQ(key->readString("Unterminated"), "a:1");
    EXPECT_EQ(key->readNumber("Qword"), 0x100000002ull);
    EXPECT_FALSE(key->readNumber("Binary"));
    EXPECT_FALSE(key->readString("Binary"));
}

TEST(RealRegistryKey, AMissingKeyIsAnErrorWithTheSystemsText) {
    auto key = systemRegistry({})->openUserKey("Software\\zarn-tests-missing\\nothing");
    ASSERT_FALSE(key);
    EXPECT_FALSE(key.error().message.empty());
}

}  // namespace
}  // namespace zarn
