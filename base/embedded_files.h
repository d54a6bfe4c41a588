#pragma once
// Files built into the program (see cmake/embed.cmake).
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace zarn {

struct embeddedFile {
    std::string_view name;
    std::span<const unsigned char> bytes;

    std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

// The page: index.html, app.js, style.css, logo.png.
std::span<const embeddedFile> uiFiles();
// The core and its geo data: assets/core.gz, assets/geosite-zarn.dat, assets/geoip-zarn.dat.
std::span<const embeddedFile> coreFiles();

inline const embeddedFile* findEmbedded(std::span<const embeddedFile> files, std::string_view name) {
    for (const embeddedFile& file : files)
        if (file.name == name) return &file;
    return nullptr;
}

}  // namespace zarn
