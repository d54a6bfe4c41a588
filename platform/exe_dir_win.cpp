/*
 * Asks Windows for the running executable's path, enlarging the buffer until it fits.
 */
#include <windows.h>

#include <string>

#include "platform/exe_dir.h"

namespace zarn {

std::filesystem::path exePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A cut-short path returns the full buffer size, so only a smaller length proves that all
        // of it arrived.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);  // the path was cut short
    }
}

}  // namespace zarn
