#pragma once
// UTF-8 text <-> filesystem paths. Windows paths are wide; a user folder such as
// C:\Users\Иван must survive the trip, so conversions always go through char8_t.
#include <filesystem>
#include <string>
#include <string_view>

namespace zarn {

inline std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string pathToUtf8(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace zarn
