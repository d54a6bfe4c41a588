// Stands in for the core where a test needs a failure that the real one shows only by chance.
// Started as "xray.exe run -c FILE" like the core, it reads what to do from the file
// "fake-core-mode" in its working folder (the core folder), one line:
//   exit N          end at once with exit status N
//   silent          never open a port; run until killed
//   stall PORT N    listen on 127.0.0.1:PORT, accept N connections, then close the port and
//                   keep running until killed: the core has stopped answering
// It writes its arguments and XRAY_LOCATION_ASSET to "fake-core-seen" beside, one a line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

[[noreturn]] void waitUntilKilled() {
    for (;;) ::pause();
}

int stall(int port, int accepts) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
        std::perror("fake core: listen");
        return 2;
    }
    std::printf("fake core: listening on %d\n", port);
    std::fflush(stdout);
    for (int i = 0; i < accepts; ++i) {
        int connection = ::accept(listener, nullptr, nullptr);
        if (connection >= 0) ::close(connection);
    }
    ::close(listener);
    std::printf("fake core: stopped answering\n");
    std::fflush(stdout);
    waitUntilKilled();
}

}  // namespace

int main(int argc, char** argv) {
    {
        std::ofstream seen("fake-core-seen");
        for (int i = 1; i < argc; ++i) seen << argv[i] << '\n';
        const char* asset = std::getenv("XRAY_LOCATION_ASSET");
        seen << "XRAY_LOCATION_ASSET=" << (asset ? asset : "") << '\n';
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
    if (word == "stall") {
        int port = 0, accepts = 0;
        mode >> port >> accepts;
        return stall(port, accepts);
    }
    std::printf("fake core: silent\n");
    std::fflush(stdout);
    waitUntilKilled();
}
