/*
 * Opens a plain TCP socket on a loopback address for tests that need a port which connects but
 * speaks no protocol. The constructor parses the address, binds and listens, and in accepting mode
 * starts a thread that drains connections. Any failure returns early with port_ still 0, which is
 * how listening() reports it.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zarn::testing {

loopbackListener::loopbackListener(const std::string& address, mode how) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        size = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        size = sizeof *v6;
    } else {
        return;
    }
    fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    auto* any = reinterpret_cast<sockaddr*>(&storage);
    // The port in the zeroed storage is 0, so the system picks one and getsockname writes it back.
    if (::bind(fd_, any, size) != 0 || ::listen(fd_, how == mode::full ? 0 : SOMAXCONN) != 0 ||
        ::getsockname(fd_, any, &size) != 0)
        return;
    port_ = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    if (how == mode::accepting)
        accepting_ = std::thread([fd = fd_] {
            // An interrupted call or a connection dropped before it was taken must not end the
            // loop; other errors do.
            for (int taken; (taken = ::accept(fd, nullptr, nullptr)) >= 0 || errno == EINTR || errno == ECONNABORTED;)
                if (taken >= 0) ::close(taken);
        });
}

loopbackListener::~loopbackListener() {
    // Shutting the listening socket down wakes the blocked accept with an error.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    // Joined before the close, so the thread never calls accept on a descriptor number that has
    // been reused.
    if (accepting_.joinable()) accepting_.join();
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace zarn::testing
