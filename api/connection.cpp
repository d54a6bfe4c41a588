#include "api/connection.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/connection_socket.h"

namespace zarn {

namespace {

// One connection's requests in and answers out. An answer collects in memory and is sent by
// flush(); a read that has to wait for the client sends what is collected first, so that an
// interim answer (100 Continue) is not held back.
class connectionStream final : public httplib::Stream {
public:
    connectionStream(socket_t sock, std::chrono::milliseconds readLimit)
        : sock_(sock), readLimit_(readLimit), peer_(peerAddress(native())), local_(localAddress(native())) {}

    bool is_readable() const override { return buffered() || waitReadable(native(), readLimit_); }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override {
        if (!buffered()) {
            if (!flush()) return -1;
            if (size >= in_.size()) return receiveSome(native(), ptr, size);
            if (std::ptrdiff_t got = fill(); got <= 0) return got;
        }
        std::size_t taken = std::min(size, inEnd_ - inStart_);
        std::memcpy(ptr, in_.data() + inStart_, taken);
        inStart_ += taken;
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
    socket_t socket() const override { return sock_; }

    bool buffered() const { return inStart_ < inEnd_; }

    // Waits for the next request. The socket's receive limit is the read time limit, so the
    // wait is one receive unless the keep-alive time differs from it.
    bool awaitRequest(std::chrono::milliseconds keepAlive) {
        if (buffered()) return true;
        if (keepAlive != readLimit_ && !waitReadable(native(), keepAlive)) return false;
        return fill() > 0;
    }

    bool flush() {
        if (out_.empty()) return true;
        bool sent = sendAll(native(), out_.data(), out_.size());
        out_.clear();
        return sent;
    }

private:
    nativeSocket native() const { return static_cast<nativeSocket>(sock_); }

    std::ptrdiff_t fill() {
        std::ptrdiff_t got = receiveSome(native(), in_.data(), in_.size());
        inStart_ = 0;
        inEnd_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        return got;
    }

    socket_t sock_;
    std::chrono::milliseconds readLimit_;
    socketAddress peer_;
    socketAddress local_;
    std::vector<char> in_ = std::vector<char>(4096);
    std::size_t inStart_ = 0;
    std::size_t inEnd_ = 0;
    std::string out_;
};

std::chrono::milliseconds limit(time_t seconds, time_t microseconds) {
    return std::chrono::milliseconds(seconds * 1000 + microseconds / 1000);
}

}  // namespace

// The same rules as httplib's own loop: at most keep_alive_max_count_ requests, the last one
// answered with "Connection: close"; an idle connection is closed after the keep-alive time.
bool interfaceServer::process_and_close_socket(socket_t sock) {
    sendWithoutDelay(static_cast<nativeSocket>(sock));
    connectionStream stream(sock, limit(read_timeout_sec_, read_timeout_usec_));
    const auto keepAlive = std::chrono::milliseconds(keep_alive_timeout_sec_ * 1000);
    bool served = false;
    for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
        if (!stream.awaitRequest(keepAlive)) break;
        bool closed = false;
        served = process_request(stream, left == 1, closed, nullptr);
        served = stream.flush() && served;
        if (!served || closed) break;
    }
    closeConnection(static_cast<nativeSocket>(sock));
    return served;
}

}  // namespace zarn
