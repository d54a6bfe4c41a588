/*
 * Writes shell scripts that take the place of the core executable, and builds the body of one that
 * listens through Python.
 */
#include "support/script_core.h"

#include <fstream>

namespace zarn::testing {

std::filesystem::path writeCore(const std::filesystem::path& folder, const std::string& body) {
    std::filesystem::path path = folder / "xray.exe";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // anything runs it.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

std::string listeningCore(double seconds, int code) {
    // code counts only when seconds is positive: 1.5 and 3 give "time.sleep(1.500000);
    // sys.exit(3)".
    std::string lifetime = seconds > 0 ? "time.sleep(" + std::to_string(seconds) + "); sys.exit(" + std::to_string(code) + ")"
                                       : "time.sleep(600)";
    // exec puts Python in the shell's own process, so a signal to the started process reaches the
    // listener itself.
    return "exec python3 -c 'import socket, sys, time\n"
           "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
           "s.bind((\"127.0.0.1\", 10832)); s.listen(64)\n"
           "print(\"listening\", flush=True)\n" +
           lifetime + "'\n";
}

}  // namespace zarn::testing
