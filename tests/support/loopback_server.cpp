/*
 * Gives tests a real HTTP server on loopback, a port that refuses connections, and a gate to stall
 * handlers. The server binds in the constructor, listens on its own thread and is stopped and
 * joined in the destructor. Failures to get a port or to start are thrown.
 */
#include "support/loopback_server.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>

#include "support/wait.h"

namespace zarn::testing {

loopbackServer::loopbackServer(const std::function<void(httplib::Server&)>& routes, int port) {
    routes(server_);
    // A client that keeps its connection open (WinHTTP's pool does) would hold the server's stop
    // for the default five seconds.
    server_.set_keep_alive_timeout(1);
    // Both ways of binding end in one convention: the port number, or -1 on failure.
    port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1") : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits for the listening thread, so a constructed server is already running when the test
    // uses it.
    if (!waitFor([this] { return server_.is_running(); }, std::chrono::seconds(5)))
        throw std::runtime_error("loopback server did not start");
}

loopbackServer::~loopbackServer() {
    server_.stop();
    thread_.join();
}

std::string loopbackServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// The socket is bound but never listens. Nothing reserves the number after the close, so use it
// soon.
int closedPort() {
    // On Windows httplib has already set up the socket library (WSAStartup).
    socket_t sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
#ifdef _WIN32
    ::closesocket(sock);
#else
    ::close(sock);
#endif
    if (port <= 0) throw std::runtime_error("cannot find a free loopback port");
    return port;
}

// The result of waitFor is dropped: a handler goes on the same way after a release and after the
// limit.
void gate::wait(std::chrono::milliseconds limit) const {
    waitFor([this] { return open_.load(); }, limit);
}

}  // namespace zarn::testing
