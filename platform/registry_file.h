#pragma once
// The registry of the Linux build: a readable JSON file mapping key paths to named, typed values,
// {"HKEY_CURRENT_USER\\Software\\…": {"ProxyEnable": {"type": "REG_DWORD", "value": 1}}}.
// Keys are created when first opened, as the settings keys always exist on Windows.
#include <filesystem>

#include "platform/registry.h"

namespace zarn {

std::unique_ptr<registry> fileRegistry(std::filesystem::path file);

}  // namespace zarn
