/*
 * Checks whether an IPv4 address accepts a TCP connection. The connect is non-blocking and poll
 * waits for its outcome, so the caller's limit holds instead of the system's own, much longer one.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/tcp_probe.h"

namespace zarn {

bool tcpConnects(const std::string& host, int port, std::chrono::milliseconds limit) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    bool connected = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd waiting{sock, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        // A refused connect also makes the socket ready, so SO_ERROR must read 0 as well; poll
        // gives 0 when the limit runs out.
        connected = ::poll(&waiting, 1, static_cast<int>(limit.count())) == 1 &&
                    ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(sock);
    return connected;
}

}  // namespace zarn
