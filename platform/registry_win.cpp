/*
 * Reads and writes values under HKEY_CURRENT_USER through the Win32 registry calls. Opening a path
 * yields a winKey that owns the handle and closes it when destroyed. Names and strings are
 * converted between the program's narrow strings and the wide ones of Windows on the way. A failed
 * open or write returns the system's message for the code, while a failed read is just nullopt.
 */
#include <windows.h>

#include "platform/registry.h"
#include "platform/system_message_win.h"
#include "platform/wide.h"

namespace zarn {

namespace {

error systemError(LSTATUS code) { return error{systemMessage(static_cast<DWORD>(code))}; }

class winKey final : public registryKey {
public:
    explicit winKey(HKEY key) : key_(key) {}
    ~winKey() override { RegCloseKey(key_); }

    std::optional<std::string> readString(const std::string& name) override {
        std::wstring wideName = widen(name);
        DWORD type = 0, size = 0;
        // Without a buffer the call reports just the type and the size in bytes, enough to refuse
        // other types before allocating.
        if (RegQueryValueExW(key_, wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
        if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
        // The extra character also covers an odd byte count: 7 bytes give 3 + 1 characters, room
        // for 8. If the value has outgrown the buffer by the second call, that call fails and the
        // result is nullopt.
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key_, wideName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
            ERROR_SUCCESS)
            return {};
        // The size is now what was really read. Stored text may or may not end in a null, so
        // trailing ones are stripped: 6 bytes holding "ab" and a null become 3 characters, then 2.
        value.resize(size / sizeof(wchar_t));
        while (!value.empty() && value.back() == L'\0') value.pop_back();
        return narrow(value);
    }

    std::optional<std::uint64_t> readNumber(const std::string& name) override {
        DWORD type = 0;
        std::uint64_t value = 0;
        // Room for the larger of the two number types; a longer value makes the query fail.
        DWORD size = sizeof value;
        if (RegQueryValueExW(key_, widen(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS)
            return {};
        // A DWORD fills the low four bytes, as Windows is little-endian. The size check refuses a
        // value whose data does not match its declared type.
        if (type == REG_DWORD && size == 4) return value & 0xffffffffu;
        if (type == REG_QWORD && size == 8) return value;
        return {};
    }

    status writeString(const std::string& name, const std::string& value) override {
        std::wstring wide = widen(value);
        // The size is in bytes and must include the terminating null: "ab" is passed as (2 + 1) *
        // 2 = 6.
        return written(RegSetValueExW(key_, widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                                      static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))));
    }

    status writeDword(const std::string& name, std::uint32_t value) override {
        // REG_DWORD is stored lowest byte first: 0x01020304 becomes 04 03 02 01.
        const BYTE bytes[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
        return written(RegSetValueExW(key_, widen(name).c_str(), 0, REG_DWORD, bytes, sizeof bytes));
    }

private:
    static status written(LSTATUS code) {
        if (code == ERROR_SUCCESS) return {};
        return std::unexpected(systemError(code));
    }

    HKEY key_;
};

class winRegistry final : public registry {
public:
    result<std::unique_ptr<registryKey>> openUserKey(const std::string& path) override {
        HKEY key = nullptr;
        // Opens but never creates: a path that does not exist comes back as an error. The rights
        // asked for cover reading and setting values, nothing more.
        LSTATUS code = RegOpenKeyExW(HKEY_CURRENT_USER, widen(path).c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
        if (code != ERROR_SUCCESS) return std::unexpected(systemError(code));
        return std::make_unique<winKey>(key);
    }
};

}  // namespace

std::unique_ptr<registry> systemRegistry(const std::filesystem::path&) { return std::make_unique<winRegistry>(); }

}  // namespace zarn
