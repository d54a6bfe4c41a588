/*
 * Sends every request through one dispatcher: the guard, then the route table, then the fallback.
 * The pre-routing hook reports each request as handled, so httplib's own routing is not used.
 * bind() must succeed before serve(), and a stop() that came first makes serve() return at once
 * without an error.
 */
#include "api/http_server.h"

#include "api/guard.h"

namespace zarn {

httpServer::httpServer(std::vector<route> routes, handler fallback, connectionLimits limits)
    : routes_(std::move(routes)), fallback_(std::move(fallback)), server_(std::make_unique<interfaceServer>(limits)) {
    server_->set_keep_alive_max_count(1000);
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
}

httpServer::~httpServer() { stop(); }

bool httpServer::bind(int port) {
    if (!server_->listenOn(port)) return false;
    // For port 0 the system picks the port, so it is asked for after binding.
    port_ = port != 0 ? port : server_->boundPort();
    return port_ > 0;
}

status httpServer::serve() {
    if (stopRequested_) return {};
    if (!server_->acceptConnections() && !stopRequested_) return fail("сервер не принимает соединения");
    return {};
}

void httpServer::stop() {
    // Set before accepting ends, so that serve() can tell a requested stop from a failure.
    stopRequested_ = true;
    server_->stopAccepting();
}

void httpServer::dispatch(const httplib::Request& request, httplib::Response& response) const {
    if (!guard(request, response)) return;
    for (const route& each : routes_) {
        if (each.path == request.path) {
            each.handle(request, response);
            return;
        }
    }
    fallback_(request, response);
}

}  // namespace zarn
