#pragma once
// File operations whose behaviour differs between the platforms.
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace zarn {

// Creates or truncates the file, readable by its owner only, and writes the bytes through to disk.
status writePrivateFile(const std::filesystem::path& path, std::string_view bytes);

// Renames from over to, replacing an existing file.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zarn

#include <memory>

namespace zarn {

// A file opened for appending, readable by its owner only; each write lands at the end whole.
class appendFile {
public:
    virtual ~appendFile() = default;
    virtual bool write(std::string_view bytes) = 0;
};

// nullptr when the file cannot be opened or created.
std::unique_ptr<appendFile> openAppendFile(const std::filesystem::path& path);

}  // namespace zarn
