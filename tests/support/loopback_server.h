#pragma once
// A real HTTP server on 127.0.0.1 and a port the system picks, serving the routes given to it
// until it goes out of scope.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace zarn::testing {

class loopbackServer {
public:
    // port 0: one the system picks.
    explicit loopbackServer(const std::function<void(httplib::Server&)>& routes, int port = 0);
    ~loopbackServer();
    loopbackServer(const loopbackServer&) = delete;
    loopbackServer& operator=(const loopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by the path.
    std::string url(std::string_view path) const;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
int closedPort();

// Holds stalled handlers until released; releases on destruction, so declare it after the server
// that uses it, and the server can stop without waiting for a stalled handler's own limit.
class gate {
public:
    ~gate() { open(); }
    void open() { open_ = true; }
    // Waits until released, at most the given time.
    void wait(std::chrono::milliseconds limit) const;

private:
    std::atomic<bool> open_{false};
};

}  // namespace zarn::testing
