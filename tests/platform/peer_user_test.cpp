// Telling the owner of the other end of a loopback connection, with real sockets of this user
// and of the user "nobody".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/peer_user.h"
#include "support/other_user.h"

namespace zarn {
namespace {

using testing::asNobody;

struct socketFd {
    int fd;
    explicit socketFd(int family = AF_INET) : fd(::socket(family, SOCK_STREAM, 0)) {}
    ~socketFd() { ::close(fd); }
};

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int portOf(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// Listens on a free loopback port; gives the port.
int listenOn(int fd) {
    sockaddr_in address = loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) return -1;
    return portOf(fd);
}

bool connectTo(int fd, int port) {
    sockaddr_in address = loopback(port);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

struct listener {
    socketFd sock;
    int port = listenOn(sock.fd);
};

// Our end of an accepted connection and the peer's.
struct accepted {
    int fd = -1;
    tcpEndpoint local, peer;
};

accepted acceptFrom(int listenFd) {
    sockaddr_in6 address{};
    socklen_t size = sizeof address;
    accepted a;
    a.fd = ::accept(listenFd, reinterpret_cast<sockaddr*>(&address), &size);
    auto text = [](const sockaddr_in6& raw) {
        char buffer[INET6_ADDRSTRLEN] = "";
        if (raw.sin6_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(raw).sin_addr, buffer, sizeof buffer);
        else
            ::inet_ntop(AF_INET6, &raw.sin6_addr, buffer, sizeof buffer);
        return std::string(buffer);
    };
    a.peer = {text(address), ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port)};
    sockaddr_in6 own{};
    size = sizeof own;
    ::getsockname(a.fd, reinterpret_cast<sockaddr*>(&own), &size);
    a.local = {text(own), ntohs(reinterpret_cast<sockaddr_in&>(own).sin_port)};
    return a;
}

TEST(PeerUser, AConnectionOfOurOwnIsOurs) {
    listener server;
    ASSERT_GT(server.port, 0);
    socketFd client;
    ASSERT_TRUE(connectTo(client.fd, server.port));
    accepted a = acceptFrom(server.sock.fd);
    EXPECT_EQ(a.peer.port, portOf(client.fd));
    EXPECT_TRUE(peerIsSameUser(a.local, a.peer));
    // The far end must match as well: the same peer port towards another of our ports is no one.
    EXPECT_FALSE(peerIsSameUser({a.local.address, a.local.port + 1}, a.peer));
    EXPECT_FALSE(peerIsSameUser(a.local, {a.peer.address, a.peer.port + 1}));
    EXPECT_FALSE(peerIsSameUser({"not an address", a.local.port}, a.peer));
    ::close(a.fd);
}

TEST(PeerUser, ADualStackPeerIsFound) {
    listener server;
    socketFd client(AF_INET6);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(server.port));
    ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr), 1);
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    accepted a = acceptFrom(server.sock.fd);
    EXPECT_TRUE(peerIsSameUser(a.local, a.peer));
    ::close(a.fd);
}

TEST(PeerUser, AConnectionOfAnotherUserIsNot) {
    ZARN_REQUIRE_ANOTHER_USER();
    listener server;
    asNobody client([port = server.port] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        return connectTo(fd, port) ? portOf(fd) : -1;
    });
    ASSERT_GT(client.reported(), 0);
    accepted a = acceptFrom(server.sock.fd);
    EXPECT_EQ(a.peer.port, client.reported());
    EXPECT_FALSE(peerIsSameUser(a.local, a.peer));
    ::close(a.fd);
}

// A process id in Windows' TCP table may have been given to a process that started after the
// connection was made, once the one that made it had ended.
TEST(PeerUser, OnlyAProcessOlderThanTheConnectionMayOwnIt) {
    constexpr std::uint64_t made = 134'000'000'000'000'000;  // a file time in 2025
    struct {
        const char* what;
        std::optional<std::uint64_t> connectionCreated;
        std::uint64_t processStarted;
        bool owns;
    } cases[] = {
        {"started before the connection", made, made - 10'000'000, true},
        {"started the same instant", made, made, true},
        {"started a tick after: a reused id", made, made + 1, false},
        {"started long after", made, made + 36'000'000'000, false},
        {"the connection's time unknown", 0, made, false},
        {"the process's start unknown", made, 0, false},
        {"both unknown", 0, 0, false},
        // Where the table stamps no connection at all (Wine), only the id and its user can tell.
        {"a table without times", std::nullopt, made, true},
    };
    for (const auto& [what, connectionCreated, processStarted, owns] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(ownerCanBeMaker(connectionCreated, processStarted), owns);
    }
}

}  // namespace
}  // namespace zarn
