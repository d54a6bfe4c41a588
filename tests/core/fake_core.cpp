// Stands in for the core where a test needs a failure that the real one shows only by chance.
// Started as "xray.exe run -c FILE" like the core, it reads what to do from the file
// "fake-core-mode" in its working folder (the core folder), one line:
//   exit N          end at once with exit status N
//   silent          never open a port; run until killed
//   listen PORT [SECONDS N]
//                   listen on 127.0.0.1:PORT, accepting connections and never answering; with
//                   SECONDS, end by itself after that long with exit status N, else run until killed
//   echo            print its arguments (one line), XRAY_LOCATION_ASSET and its working folder
//                   to standard output, one a line, then "fake core: exit 0" to standard error
//                   and end with status 0
// It writes its arguments and XRAY_LOCATION_ASSET to "fake-core-seen" beside, one a line, and
// appends its process id to "fake-core-pids".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

[[noreturn]] void waitUntilKilled() {
    for (;;) ::pause();
}

// A listening socket on 127.0.0.1:port, or -1.
int listenOn(int port) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
        std::perror("fake core: listen");
        return -1;
    }
    std::printf("fake core: listening on %d\n", port);
    std::fflush(stdout);
    return listener;
}

int listen(int port, double seconds, int status) {
    int listener = listenOn(port);
    if (listener < 0) return 2;
    using clock = std::chrono::steady_clock;
    const bool forever = seconds <= 0;
    const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    while (forever || clock::now() < end) {
        pollfd waiting{.fd = listener, .events = POLLIN, .revents = 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        if (::poll(&waiting, 1, forever ? -1 : static_cast<int>(std::max<long long>(left, 0))) > 0) {
            int connection = ::accept(listener, nullptr, nullptr);
            if (connection >= 0) ::close(connection);
        }
    }
    return status;
}

int echo(int argc, char** argv, const char* asset) {
    for (int i = 1; i < argc; ++i) std::printf(i == 1 ? "%s" : " %s", argv[i]);
    std::printf("\n%s\n%s\n", asset, std::filesystem::current_path().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "fake core: exit 0\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* asset = std::getenv("XRAY_LOCATION_ASSET");
    if (!asset) asset = "";
    {
        std::ofstream seen("fake-core-seen");
        for (int i = 1; i < argc; ++i) seen << argv[i] << '\n';
        seen << "XRAY_LOCATION_ASSET=" << asset << '\n';
        std::ofstream("fake-core-pids", std::ios::app) << ::getpid() << '\n';
    }
    std::ifstream modeFile("fake-core-mode");
    std::string line;
    std::getline(modeFile, line);
    std::istringstream mode(line);
    std::string word;
    mode >> word;
    if (word == "exit") {
        int status = 1;
        mode >> status;
        std::fprintf(stderr, "fake core: exit %d\n", status);
        return status;
    }
    if (word == "listen") {
        int port = 0, status = 0;
        double seconds = 0;
        mode >> port >> seconds >> status;
        return listen(port, seconds, status);
    }
    if (word == "echo") return echo(argc, argv, asset);
    std::printf("fake core: silent\n");
    std::fflush(stdout);
    waitUntilKilled();
}
