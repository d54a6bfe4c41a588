/*
 * Gives each test a temporary folder of its own and reads and writes files in it as raw bytes.
 * Names are taken as UTF-8 through u8string, so they do not depend on the system's narrow
 * encoding.
 */
#include "support/sandbox.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace zarn::testing {

// The folder's name is Cyrillic, as a Russian user's profile folder is: every test that works
// with files also shows that such paths survive.
sandbox::sandbox() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "zarn-тест-" << std::hex << random() << random();
        std::string text = name.str();
        std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / std::filesystem::path(std::u8string(text.begin(), text.end()));
        // False means the folder already exists, so another random name is tried; other errors
        // throw.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a sandbox folder");
}

sandbox::~sandbox() {
    std::error_code ec;
    // A test may have taken away the folder's permissions, which would block the removal. Errors
    // go to ec because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

void sandbox::write(const std::string& name, const std::string& bytes) const {
    // Replaces an existing file, but does not create missing folders in the name.
    std::ofstream(*this / name, std::ios::binary) << bytes;
}

std::string sandbox::read(const std::string& name) const { return readFile(*this / name); }

std::filesystem::path sandbox::operator/(const std::string& name) const {
    return path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace zarn::testing
