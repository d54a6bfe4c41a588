#include "api/connection.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "platform/peer_user.h"

namespace zarn {

namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::size_t kReadAhead = 4096;
// After a failed accept (no descriptors or buffers left under a flood), before the next one.
constexpr auto kAcceptPause = 50ms;

enum class head { ready, closed, tooLarge, late };

// One connection's requests in and answers out. A request's whole head is read into the buffer
// before httplib parses it, within the limits; an answer collects in memory and is sent by
// flush(). A read that has to wait for the client sends what is collected first, so that an
// interim answer (100 Continue) is not held back.
class connectionStream final : public httplib::Stream {
public:
    connectionStream(nativeSocket socket, std::chrono::milliseconds readLimit)
        : socket_(socket), readLimit_(readLimit), peer_(peerAddress(socket)), local_(localAddress(socket)) {}

    bool is_readable() const override { return buffered() > 0 || waitReadable(socket_, readLimit_); }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override {
        if (buffered() == 0) {
            if (!flush()) return -1;
            if (size >= kReadAhead) return receiveSome(socket_, ptr, size);
            if (std::ptrdiff_t got = receive(kReadAhead); got <= 0) return got;
        }
        std::size_t taken = std::min(size, buffered());
        std::memcpy(ptr, in_.data() + start_, taken);
        start_ += taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char* ptr, size_t size) override {
        out_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = peer_.ip;
        port = peer_.port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = local_.ip;
        port = local_.port;
    }
    socket_t socket() const override { return static_cast<socket_t>(socket_); }

    // Waits for the next request and reads its head whole. The socket's receive limit is the read
    // time limit, so the wait for an idle connection's next byte is one receive unless the
    // keep-alive time differs from it.
    head awaitHead(std::chrono::milliseconds keepAlive, const connectionLimits& limits) {
        if (buffered() == 0) {
            if (keepAlive != readLimit_ && !waitReadable(socket_, keepAlive)) return head::closed;
            if (receive(kReadAhead) <= 0) return head::closed;
        }
        const auto deadline = steady_clock::now() + limits.headTime;
        for (;;) {
            std::string_view pending(in_.data() + start_, buffered());
            if (std::size_t end = pending.find(kHeadEnd); end != std::string_view::npos) {
                std::string_view lines = pending.substr(0, end);
                return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) > limits.headerLines
                           ? head::tooLarge
                           : head::ready;
            }
            if (pending.size() >= limits.headBytes) return head::tooLarge;
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
            if (left <= 0ms || !waitReadable(socket_, left)) return head::late;
            if (receive(std::min(kReadAhead, limits.headBytes - pending.size())) <= 0) return head::closed;
        }
    }

    bool flush() {
        if (out_.empty()) return true;
        bool sent = sendAll(socket_, out_.data(), out_.size());
        out_.clear();
        return sent;
    }

private:
    std::size_t buffered() const { return in_.size() - start_; }

    // Appends one receive of at most `most` bytes to what is buffered.
    std::ptrdiff_t receive(std::size_t most) {
        in_.erase(0, start_);
        start_ = 0;
        std::size_t held = in_.size();
        in_.resize(held + most);
        std::ptrdiff_t got = receiveSome(socket_, in_.data() + held, most);
        in_.resize(held + static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0)));
        return got;
    }

    nativeSocket socket_;
    std::chrono::milliseconds readLimit_;
    socketAddress peer_;
    socketAddress local_;
    std::string in_;
    std::size_t start_ = 0;
    std::string out_;
};

std::chrono::milliseconds limit(time_t seconds, time_t microseconds) {
    return std::chrono::milliseconds(seconds * 1000 + microseconds / 1000);
}

// The loopback is every user's: another user's process gets nothing of ours, not even a read.
bool peerIsOurs(nativeSocket socket) {
    socketAddress local = localAddress(socket);
    socketAddress peer = peerAddress(socket);
    return peerIsSameUser({local.ip, local.port}, {peer.ip, peer.port});
}

}  // namespace

interfaceServer::interfaceServer(connectionLimits limits)
    : limits_(limits), slots_(limits.connections, interruptConnection) {}

bool interfaceServer::acceptConnections() {
    if (svr_sock_ == INVALID_SOCKET) return false;
    for (;;) {
        socket_t listener = svr_sock_;
        if (listener == INVALID_SOCKET) break;
        accepted next = acceptConnection(static_cast<nativeSocket>(listener));
        if (next.result == accepted::outcome::closed) break;
        if (next.result == accepted::outcome::transient) {
            std::this_thread::sleep_for(kAcceptPause);
            continue;
        }
        if (!peerIsOurs(next.socket) || !slots_.admit(next.socket)) {
            closeConnection(next.socket);
            continue;
        }
        try {
            std::thread([this, socket = next.socket] {
                try {
                    serveConnection(socket);
                } catch (...) {
                    // A failed allocation ends this connection only.
                }
                slots_.release(socket);
                closeConnection(socket);
            }).detach();
        } catch (...) {
            // No thread to be had: this connection is closed, the server goes on.
            slots_.release(next.socket);
            closeConnection(next.socket);
        }
    }
    slots_.drain();
    return true;
}

void interfaceServer::stopAccepting() {
    socket_t listener = svr_sock_.exchange(INVALID_SOCKET);
    if (listener != INVALID_SOCKET) closeListener(static_cast<nativeSocket>(listener));
}

// The same rules as httplib's own loop: at most keep_alive_max_count_ requests, the last one
// answered with "Connection: close"; an idle connection is closed after the keep-alive time.
void interfaceServer::serveConnection(nativeSocket socket) {
    setTimeLimits(socket, limit(read_timeout_sec_, read_timeout_usec_), limit(write_timeout_sec_, write_timeout_usec_));
    sendWithoutDelay(socket);
    connectionStream stream(socket, limit(read_timeout_sec_, read_timeout_usec_));
    const auto keepAlive = std::chrono::milliseconds(keep_alive_timeout_sec_ * 1000);
    for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
        slots_.waiting(socket);
        head next = stream.awaitHead(keepAlive, limits_);
        if (next == head::tooLarge) {
            stream.write(kHeadTooLarge.data(), kHeadTooLarge.size());
            stream.flush();
        }
        if (next != head::ready) break;
        slots_.answering(socket);
        bool closed = false;
        bool keepOpen = false;
        bool served = process_request(stream, left == 1, closed, [&keepOpen](httplib::Request& request) {
            // Every request is answered before its body would be read, and no page request has
            // one. A body left on the connection would be read as the next request, with headers
            // of its sender's choosing: a cross-site form whose body is a whole request would get
            // a command past the guard. Such a connection ends with its answer instead.
            keepOpen = !request.has_header("Transfer-Encoding");
            auto [first, last] = request.headers.equal_range("Content-Length");
            for (auto each = first; each != last; ++each) keepOpen = keepOpen && each->second == "0";
            if (!keepOpen) {
                request.headers.erase("Connection");
                request.headers.emplace("Connection", "close");
            }
        });
        // A request answered without reaching the callback was malformed, and where it ended is
        // unknown: its connection ends as well.
        if (!stream.flush() || !served || closed || !keepOpen) break;
    }
}

}  // namespace zarn
