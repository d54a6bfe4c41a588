#pragma once
#include <filesystem>
#include <string>

namespace zarn::testing {

// A fresh temporary folder, removed with everything in it when the sandbox goes.
class sandbox {
public:
    sandbox();
    ~sandbox();
    sandbox(const sandbox&) = delete;
    sandbox& operator=(const sandbox&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // name: UTF-8, with "/" between folders.
    std::filesystem::path operator/(const std::string& name) const;

    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);

}  // namespace zarn::testing
