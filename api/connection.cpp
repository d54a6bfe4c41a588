#include "api/connection.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/format.h"
#include "platform/peer_user.h"

namespace zarn {

namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kHeadMalformed = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::size_t kReadAhead = 4096;
// After a failed accept (no descriptors or buffers left under a flood), before the next one.
constexpr auto kAcceptPause = 50ms;

enum class head { ready, closed, tooLarge, malformed, late };

// A head whose lines httplib would read otherwise than a strict reader: a bare line feed, a space
// or tab before a header's colon (RFC 9112 asks a server to refuse it), a folded line, a line
// without a colon. httplib skips or splits such lines, so a Content-Length written that way would
// go unseen and the body be read as the next request. Browsers never send them; a local
// program of our own user that does gets 400 and the end of its connection.
bool strictHead(std::string_view lines) {
    bool first = true;
    for (std::size_t start = 0; start <= lines.size();) {
        std::size_t end = std::min(lines.find("\r\n", start), lines.size());
        std::string_view line = lines.substr(start, end - start);
        if (line.find_first_of("\r\n") != std::string_view::npos) return false;
        if (!first) {
            std::size_t colon = line.find(':');
            if (colon == 0 || colon == std::string_view::npos) return false;
            if (line.substr(0, colon).find_first_of(" \t") != std::string_view::npos) return false;
        }
        first = false;
        start = end + 2;
    }
    return true;
}

// One connection's requests in and answers out. A request's whole head is read into the buffer
// before httplib parses it, within the limits; an answer collects in memory and is sent by
// flush(). A read that has to wait for the client sends what is collected first, so that an
// interim answer (100 Continue) is not held back.
class connectionStream final : public httplib::Stream {
public:
    connectionStream(nativeSocket socket, std::chrono::milliseconds readLimit, std::chrono::milliseconds sendLimit)
        : socket_(socket), readLimit_(readLimit), sendLimit_(sendLimit), peer_(peerAddress(socket)),
          local_(localAddress(socket)) {}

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
    // `begun` is told once the request's first bytes are in.
    head awaitHead(std::chrono::milliseconds keepAlive, const connectionLimits& limits,
                   const std::function<void()>& begun) {
        if (buffered() == 0) {
            if (keepAlive != readLimit_ && !waitReadable(socket_, keepAlive)) return head::closed;
            if (receive(kReadAhead) <= 0) return head::closed;
        }
        begun();
        const auto deadline = steady_clock::now() + limits.headTime;
        for (;;) {
            std::string_view pending(in_.data() + start_, buffered());
            // A head that ends in bare line feeds is refused as soon as it ends, not at its time limit.
            if (std::size_t bare = pending.find("\n\n"); bare != std::string_view::npos && bare < pending.find(kHeadEnd))
                return head::malformed;
            if (std::size_t end = pending.find(kHeadEnd); end != std::string_view::npos) {
                std::string_view lines = pending.substr(0, end);
                // The request line and each header: one more line than the line ends between them.
                auto count = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) + 1;
                if (count > limits.headerLines) return head::tooLarge;
                return strictHead(lines) ? head::ready : head::malformed;
            }
            if (pending.size() >= limits.headBytes) return head::tooLarge;
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
            if (left <= 0ms || !waitReadable(socket_, left)) return head::late;
            if (receive(std::min(kReadAhead, limits.headBytes - pending.size())) <= 0) return head::closed;
        }
    }

    // Sends what is collected, all of it within the send limit.
    bool flush() {
        if (out_.empty()) return true;
        bool sent = sendAll(socket_, out_.data(), out_.size(), steady_clock::now() + sendLimit_);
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
    std::chrono::milliseconds sendLimit_;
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

// Whether the request asks to end its connection after the answer: the token "close" in any
// letter case, alone or in a list, as RFC 9110 has it.
bool asksToClose(const httplib::Request& request) {
    auto [first, last] = request.headers.equal_range("Connection");
    for (auto each = first; each != last; ++each) {
        std::string_view tokens = each->second;
        for (std::size_t start = 0; start <= tokens.size();) {
            std::size_t comma = std::min(tokens.find(',', start), tokens.size());
            if (asciiLower(trimSpace(tokens.substr(start, comma - start))) == "close") return true;
            start = comma + 1;
        }
    }
    return false;
}

}  // namespace

interfaceServer::interfaceServer(connectionLimits limits)
    : limits_(limits), slots_(limits.connections, interruptConnection, bytesWaiting) {}

bool interfaceServer::listenOn(int port) {
    std::optional<nativeSocket> listener = listenOnLoopback(port);
    if (!listener) return false;
    svr_sock_ = static_cast<socket_t>(*listener);
    return true;
}

// Nothing here waits but accept: the owner's check and everything after it are the connection's
// own thread's, so a burst of connections is taken as fast as it comes.
bool interfaceServer::acceptConnections() {
    if (svr_sock_ == INVALID_SOCKET) return false;
    for (;;) {
        socket_t listener = svr_sock_;
        if (listener == INVALID_SOCKET) break;
        accepted next = acceptConnection(static_cast<nativeSocket>(listener));
        if (next.result == accepted::outcome::closed) break;
        if (next.result == accepted::outcome::transient) {
            // Descriptors or buffers ran out: give the connections that hold them time to end.
            std::this_thread::sleep_for(kAcceptPause);
            continue;
        }
        if (next.result == accepted::outcome::dropped) continue;
        if (!slots_.admit(next.socket)) {
            closeConnection(next.socket);
            continue;
        }
        try {
            std::thread([this, socket = next.socket] {
                try {
                    // Before anything is read.
                    if (peerIsOurs(socket)) serveConnection(socket);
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

int interfaceServer::boundPort() const {
    socket_t listener = svr_sock_;
    return listener == INVALID_SOCKET ? 0 : localAddress(static_cast<nativeSocket>(listener)).port;
}

void interfaceServer::stopAccepting() {
    socket_t listener = svr_sock_.exchange(INVALID_SOCKET);
    if (listener != INVALID_SOCKET) closeListener(static_cast<nativeSocket>(listener));
}

// The same rules as httplib's own loop: at most keep_alive_max_count_ requests, the last one
// answered with "Connection: close"; an idle connection is closed after the keep-alive time.
void interfaceServer::serveConnection(nativeSocket socket) {
    const auto readLimit = limit(read_timeout_sec_, read_timeout_usec_);
    const auto sendLimit = limit(write_timeout_sec_, write_timeout_usec_);
    setTimeLimits(socket, readLimit, sendLimit);
    sendWithoutDelay(socket);
    connectionStream stream(socket, readLimit, sendLimit);
    const auto keepAlive = std::chrono::milliseconds(keep_alive_timeout_sec_ * 1000);
    for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
        slots_.waiting(socket);
        head next = stream.awaitHead(keepAlive, limits_, [&] { slots_.reading(socket); });
        if (next == head::tooLarge || next == head::malformed) {
            std::string_view answer = next == head::tooLarge ? kHeadTooLarge : kHeadMalformed;
            stream.write(answer.data(), answer.size());
            slots_.sending(socket);
            stream.flush();
        }
        if (next != head::ready) break;
        slots_.handling(socket);
        bool closed = false;
        bool keepOpen = false;
        bool served = process_request(stream, left == 1, closed, [&keepOpen](httplib::Request& request) {
            // Every request is answered before its body would be read, and no page request has
            // one. A body left on the connection would be read as the next request, with headers
            // of its sender's choosing: a cross-site form whose body is a whole request would get
            // a command past the guard. Such a connection ends with its answer instead, and so
            // does one whose request asks for that in any letter case (httplib's own test of
            // "close" minds the case).
            keepOpen = !request.has_header("Transfer-Encoding") && !asksToClose(request);
            auto [first, last] = request.headers.equal_range("Content-Length");
            for (auto each = first; each != last; ++each) keepOpen = keepOpen && each->second == "0";
            if (!keepOpen) {
                request.headers.erase("Connection");
                request.headers.emplace("Connection", "close");
            }
        });
        // Sending, a connection whose peer does not read gives way like an idle one.
        slots_.sending(socket);
        // A request answered without reaching the callback was malformed, and where it ended is
        // unknown: its connection ends as well.
        if (!stream.flush() || !served || closed || !keepOpen) break;
    }
}

}  // namespace zarn
