#pragma once
// The core's executable and geo data, carried inside the program and laid out at every start
// into a folder where the core can run: the program's own, else the data folder's "core".
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "base/embedded_files.h"
#include "base/result.h"
#include "state/applog.h"

namespace zarn {

inline constexpr std::string_view kCoreExeName = "xray.exe";
inline constexpr std::string_view kGeoSiteName = "geosite.dat";
inline constexpr std::string_view kGeoIPName = "geoip.dat";
inline constexpr std::string_view kCoreLicensesName = "xray-licenses.txt";

class coreAssets {
public:
    struct folders {
        std::function<std::filesystem::path()> program;  // exeDir
        std::function<std::filesystem::path()> data;     // dataDir
    };

    // files: the embedded set holding "assets/core.gz" and the two geo data files, and with a
    // core built from third-party sources "assets/core-licenses.gz", the licence texts it needs.
    coreAssets(std::span<const embeddedFile> files, appLog& log, folders places);
    coreAssets(std::span<const embeddedFile> files, appLog& log);

    // Lays the files out in the first candidate that takes them and makes it the core folder.
    status ensureAssets();
    status layAssets(const std::filesystem::path& folder);
    status layFile(const std::filesystem::path& folder, std::string_view name, std::string_view embeddedPath,
                   bool decompress, std::filesystem::perms permission);

    // Set by a successful ensureAssets before any core starts; read-only afterwards.
    const std::filesystem::path& coreDir() const { return coreDir_; }

private:
    std::span<const embeddedFile> files_;
    appLog& log_;
    folders places_;
    std::filesystem::path coreDir_;
};

}  // namespace zarn
