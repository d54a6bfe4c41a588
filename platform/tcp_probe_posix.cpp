#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/tcp_connect.h"

namespace zarn {

namespace {

class socketHandle {
public:
    explicit socketHandle(int family) : fd_(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~socketHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    socketHandle(const socketHandle&) = delete;
    socketHandle& operator=(const socketHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

void prepareSockets() {}

bool connectsBefore(const socketEndpoint& target, std::chrono::steady_clock::time_point deadline) {
    socketHandle sock(target.Family);
    if (sock.get() < 0) return false;
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&target.Address), target.Size) == 0) return true;
    if (errno != EINPROGRESS) return false;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{sock.get(), POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    return ::poll(&waiting, 1, static_cast<int>(left.count())) == 1 &&
           ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace zarn
