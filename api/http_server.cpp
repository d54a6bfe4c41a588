#include "api/http_server.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "api/connection.h"
#include "api/guard.h"
#include "base/constants.h"
#include "platform/peer_user.h"

namespace zarn {

namespace {

// Whether the peer of the connection served on this thread runs as our user: looked up at the
// connection's first request and kept for its life.
thread_local std::optional<bool> connectionPeer;

bool peerIsOurs(const httplib::Request& request) {
    if (!connectionPeer)
        connectionPeer = peerIsSameUser({request.local_addr, request.local_port}, {request.remote_addr, request.remote_port});
    return *connectionPeer;
}

// One thread per connection instead of httplib's fixed pool: a pool of N is exhausted by N
// long commands or idle keep-alive connections, and the page's poll would then wait.
class threadPerConnection final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            ++active_;
        }
        std::thread([this, task = std::move(task)] {
            connectionPeer.reset();  // a task is one connection's whole life
            task();
            std::lock_guard lock(mutex_);
            if (--active_ == 0) idle_.notify_all();
        }).detach();
    }

    void shutdown() override {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return active_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t active_ = 0;
};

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

httpServer::httpServer(std::vector<route> routes, handler fallback)
    : routes_(std::move(routes)), fallback_(std::move(fallback)), server_(std::make_unique<interfaceServer>()) {
    server_->new_task_queue = [] { return new threadPerConnection; };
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
    serving_ = true;
    bool listened = stopRequested_ || server_->listen_after_bind();
    serving_ = false;
    if (!listened) return fail("сервер не принимает соединения");
    return {};
}

// httplib's stop() does nothing until the accept loop runs, which would then run forever: a
// stop that comes while serve() is starting waits for the loop to begin.
void httpServer::stop() {
    stopRequested_ = true;
    while (serving_ && !server_->is_running()) std::this_thread::yield();
    server_->stop();
}

void httpServer::dispatch(const httplib::Request& request, httplib::Response& response) const {
    // The loopback is every user's: another user's process gets nothing of ours.
    if (!peerIsOurs(request)) return refuse(response);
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
