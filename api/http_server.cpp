#include "api/http_server.h"

#include "api/guard.h"
#include "base/constants.h"

namespace zarn {

namespace {

// The interface port must belong to one program only: no SO_REUSEPORT, which would let a
// second listener share it.
void exclusiveSocket(socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

// The page sends only GET requests; nothing it does needs a body.
constexpr std::size_t kMaxBody = 64 * 1024;

}  // namespace

httpServer::httpServer(std::vector<route> routes, handler fallback, connectionLimits limits)
    : routes_(std::move(routes)), fallback_(std::move(fallback)), server_(std::make_unique<interfaceServer>(limits)) {
    server_->set_socket_options(exclusiveSocket);
    server_->set_payload_max_length(kMaxBody);
    server_->set_keep_alive_max_count(1000);
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
}

httpServer::~httpServer() { stop(); }

bool httpServer::bind(int port) {
    if (port == 0) {
        port_ = server_->bind_to_any_port(std::string(kLoopback));
        return port_ > 0;
    }
    port_ = port;
    return server_->bind_to_port(std::string(kLoopback), port);
}

status httpServer::serve() {
    if (stopRequested_) return {};
    if (!server_->acceptConnections() && !stopRequested_) return fail("сервер не принимает соединения");
    return {};
}

void httpServer::stop() {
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
