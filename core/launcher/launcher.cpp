// The core as zarn starts it on Linux: "xray.exe run -c FILE" with XRAY_LOCATION_ASSET naming
// the folder of the geo data. It becomes Debian's v2ray, which reads the same configuration
// vocabulary but spells its command line and asset variable differently. It execs rather than
// spawning a child, so the process zarn started is the core and stopping it stops the core.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> translate(int argc, char** argv) {
    std::vector<std::string> args{"v2ray"};
    bool command = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!command && (arg == "run" || arg == "version")) {
            command = true;
            if (arg == "version") args.push_back("-version");
        } else if (arg == "-c" || arg == "-config" || arg == "--config") {
            args.push_back("-config");
            if (i + 1 < argc) args.push_back(argv[++i]);
        } else if (arg.starts_with("-c=") || arg.starts_with("-config=")) {
            args.push_back("-config");
            args.push_back(std::string(arg.substr(arg.find('=') + 1)));
        } else {
            args.push_back(std::string(arg));  // -test, -format and the like mean the same
        }
    }
    return args;
}

// Without the variable the core looks beside its own executable, so the launcher's folder
// stands in for the folder of the core it replaces.
std::string assetFolder() {
    if (const char* folder = std::getenv("XRAY_LOCATION_ASSET"); folder && *folder) return folder;
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = translate(argc, argv);
    ::setenv("V2RAY_LOCATION_ASSET", assetFolder().c_str(), 1);
    std::vector<char*> exec;
    for (std::string& arg : args) exec.push_back(arg.data());
    exec.push_back(nullptr);
    ::execv(ZARN_V2RAY_PATH, exec.data());
    std::fprintf(stderr, "cannot run %s: %s\n", ZARN_V2RAY_PATH, std::strerror(errno));
    return 127;
}
