#pragma once
// The loopback HTTP server: every connection is served on a thread of its own, so a long
// command never holds up the state document (api/connection.h tells the limits).
#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "api/connection.h"
#include "base/result.h"

namespace zarn {

using handler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct route {
    std::string_view path;
    handler handle;
};

class httpServer {
public:
    // `fallback` answers every path the table does not name.
    httpServer(std::vector<route> routes, handler fallback, connectionLimits limits = {});
    ~httpServer();

    // Binds 127.0.0.1:port (0: any free port) without letting another socket share it.
    bool bind(int port);
    int port() const { return port_; }
    // Serves until stop(); an error when serving could not go on.
    status serve();
    void stop();

private:
    void dispatch(const httplib::Request& request, httplib::Response& response) const;

    std::vector<route> routes_;
    handler fallback_;
    std::unique_ptr<interfaceServer> server_;
    int port_ = 0;
    std::atomic<bool> stopRequested_{false};
};

}  // namespace zarn
