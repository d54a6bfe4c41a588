// Fuzz target: any bytes sent to the loopback interface on one connection. The program's parts
// are wired as start-up wires them and serve on a free loopback port; every request that the
// guard lets through reaches the real handlers. The backend address is a closed loopback port,
// and the core folder holds no core. Built with libFuzzer by scripts/fuzz.sh; replayed over the
// seed corpus by CTest.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "api/http_server.h"
#include "api/routes.h"
#include "app/lifecycle.h"
#include "app/program_parts.h"
#include "fuzz_check.h"
#include "platform/registry_file.h"

using zarn::fuzzing::check;

namespace zarn {
namespace {

// In memory where it can be, so that saving the state costs little.
std::filesystem::path workFolder() {
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    static const std::filesystem::path folder = base / ("zarn-server-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "core");
    // Gone when the run ends; the program itself stays up to the end.
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
    return folder;
}

// The program in the work folder: a registry file of its own, no refresh of WinINet, no pauses.
programSettings settingsIn(const std::filesystem::path& box) {
    return {
        .statePath = [box] { return box / "state.json"; },
        .logPath = [box] { return box / "zarn.log"; },
        .configPath = [box] { return box / "config.json"; },
        .coreLogPath = [box] { return box / "core.log"; },
        .openRegistry = [box] { return fileRegistry(box / "registry.json"); },
        .refreshInternetSettings = [] {},
        .backendURL = "http://127.0.0.1:9/derozediz",
        .coreFolder = box / "core",
        .buildConfig = [](const routingAnswer*, const server&, bool) -> result<std::string> { return "{}"; },
        .qrImage = [](std::string_view code) -> result<std::string> { return std::string(code); },
        .refreshPause = [](auto) {},
        .signInPause = [](auto) {},
    };
}

struct program {
    programSettings settings = settingsIn(workFolder());
    programRecords records{settings};
    lifecycle life{records.log, {.exitProcess = [](int) {}, .sleep = [](auto) {}}};
    programParts parts{records, life, settings};
    httpServer listener{routes(parts.context), [](const httplib::Request&, httplib::Response& response) {
                          response.status = 404;
                          response.set_content("404 page not found\n", "text/plain; charset=utf-8");
                      }};
    std::thread serving;

    program() {
        parts.store.with([](state& s) {
            s.Servers = {server{.Tag = "srv-0", .Remark = "a", .Protocol = "vless", .Address = "127.0.0.1", .Port = 9},
                         server{.Tag = "srv-1", .Remark = "b", .Protocol = "trojan", .Address = "127.0.0.1", .Port = 9}};
        });
        check(listener.bind(0));
        serving = std::thread([this] { (void)listener.serve(); });
        serving.detach();
    }
};

// How the last exchange ended, for the report of a failed check: a server that closes a connection
// with a request unread resets it, one that closes after reading it ends it, one that keeps it
// open goes quiet.
const char* lastEnd = "";

// One connection: the bytes, with a blank line after them so that a request cut short is complete,
// and whatever comes back until the server has been quiet for a moment after its first bytes (or
// gave none within `patience` ms). The connection is not half-closed (the server answers nothing
// to a client that has done so) and no request is queued behind the bytes (the server keeps one
// connection's read-ahead per request: a pipelined one is lost).
std::string exchange(int port, std::string_view bytes, int patience = 500) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    std::string sent = std::string(bytes) + "\r\n\r\n";
    ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[16384];
    for (int wait = patience;; wait = 10) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, wait) != 1) {
            lastEnd = "quiet";
            break;
        }
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            lastEnd = got == 0 ? "closed by the server" : "reset by the server";
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

}  // namespace
}  // namespace zarn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zarn::program* running = new zarn::program;  // serves for the whole run
    std::string answer = zarn::exchange(running->listener.port(), {reinterpret_cast<const char*>(data), size});
    // Whatever the server says is HTTP.
    if (!answer.empty()) check(answer.starts_with("HTTP/1.1 "));
    // Still serving.
    auto asked = std::chrono::steady_clock::now();
    std::string state = zarn::exchange(running->listener.port(), "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:48713", 10000);
    if (!state.starts_with("HTTP/1.1 200 ")) {
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        std::fprintf(stderr, "the state document was not served in %lld ms (%s): %s\n",
                     static_cast<long long>(waited.count()), zarn::lastEnd, state.substr(0, 300).c_str());
        __builtin_trap();
    }
    return 0;
}
