#include <windows.h>

#include <string>

#include "platform/exe_dir.h"

namespace zarn {

std::filesystem::path exeDir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return ".";
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);  // the path was cut short
    }
    std::filesystem::path self(buffer);
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(self, ec);
    return (ec ? self : resolved).parent_path();
}

}  // namespace zarn
