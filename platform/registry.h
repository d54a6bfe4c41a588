#pragma once
// The per-user registry, as far as the program uses it: one key at a time, string and number
// values. On Windows the real registry; on Linux "registry.json" in the data folder.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace zarn {

class registryKey {
public:
    virtual ~registryKey() = default;
    // nullopt when the value is missing, of another type, or cannot be read.
    virtual std::optional<std::string> readString(const std::string& name) = 0;  // REG_SZ, REG_EXPAND_SZ
    virtual std::optional<std::uint64_t> readNumber(const std::string& name) = 0;  // REG_DWORD, REG_QWORD
    virtual status writeString(const std::string& name, const std::string& value) = 0;  // REG_SZ
    virtual status writeDword(const std::string& name, std::uint32_t value) = 0;        // REG_DWORD
};

class registry {
public:
    virtual ~registry() = default;
    // Opens a subkey of HKEY_CURRENT_USER for reading and writing; the key closes when released.
    virtual result<std::unique_ptr<registryKey>> openUserKey(const std::string& path) = 0;
};

// The user's registry on Windows; elsewhere a stand-in kept as "registry.json" in the data folder.
std::unique_ptr<registry> systemRegistry(const std::filesystem::path& dataFolder);

}  // namespace zarn
