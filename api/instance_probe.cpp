#include "api/instance_probe.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/constants.h"
#include "base/format.h"
#include "base/json_text.h"
#include "platform/connection_socket.h"
#include "platform/peer_user.h"

namespace zarn {

namespace {

using std::chrono::steady_clock;

class probeConnection {
public:
    explicit probeConnection(nativeSocket socket) : socket_(socket) {}
    ~probeConnection() { closeConnection(socket_); }
    probeConnection(const probeConnection&) = delete;
    probeConnection& operator=(const probeConnection&) = delete;

    // The listener's end of the connection is its process's: the owner of the port. Whatever the
    // listener answered, another user's is never ours.
    bool listenerIsOurs() const {
        socketAddress local = localAddress(socket_), peer = peerAddress(socket_);
        return listenerMayBeSameUser({local.ip, local.port}, {peer.ip, peer.port});
    }

    bool send(std::string_view text, steady_clock::time_point deadline) const {
        return sendAll(socket_, text.data(), text.size(), deadline);
    }

    // Appends what arrives to `into` until `enough` says so, holding at most `most` bytes; false
    // when the peer ends first, the deadline passes or `most` is reached without enough.
    bool receiveUntil(std::string& into, const std::function<bool(const std::string&)>& enough, std::size_t most,
                      steady_clock::time_point deadline) const {
        char buffer[16 * 1024];
        while (!enough(into)) {
            if (into.size() >= most) return false;
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
            if (left.count() <= 0 || !waitReadable(socket_, left)) return false;
            std::ptrdiff_t got = receiveSome(socket_, buffer, std::min(sizeof buffer, most - into.size()));
            if (got <= 0) return false;
            into.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

private:
    nativeSocket socket_;
};

// The body's length that a head of 200 announces; nullopt for any other status or a head that
// announces none (our instance always announces it).
std::optional<std::size_t> announcedLength(std::string_view head) {
    if (!head.starts_with("HTTP/1.1 200 ")) return std::nullopt;
    std::string lower = asciiLower(head);
    std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return std::nullopt;
    std::string_view value = std::string_view(lower).substr(at + 17);
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    std::size_t length = 0;
    auto [end, problem] = std::from_chars(value.data(), value.data() + value.size(), length);
    std::string_view after(end, static_cast<std::size_t>(value.data() + value.size() - end));
    if (problem != std::errc() || end == value.data() || !after.starts_with("\r\n")) return std::nullopt;
    return length;
}

}  // namespace

bool ownInstanceAnswers(int port, instanceProbeLimits limits) {
    const auto deadline = steady_clock::now() + limits.whole;
    std::optional<nativeSocket> socket = connectLoopback(port, std::min(limits.connect, limits.whole));
    if (!socket) return false;
    probeConnection connection(*socket);

    // The interface answers only to its own address, whatever port a test serves it on. The
    // connection is kept open after the answer, for the owner's check below.
    std::string request = format("GET /api/state HTTP/1.1\r\nHost: %s:%d\r\n\r\n", kLoopback, kInterfacePort);
    if (!connection.send(request, deadline)) return false;
    std::string answer;
    auto headEnded = [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; };
    if (!connection.receiveUntil(answer, headEnded, limits.headBytes, deadline)) return false;
    std::size_t bodyStart = answer.find("\r\n\r\n") + 4;
    std::optional<std::size_t> length = announcedLength(std::string_view(answer).substr(0, bodyStart));
    if (!length || *length > limits.bodyBytes) return false;
    auto whole = [&](const std::string& got) { return got.size() >= bodyStart + *length; };
    if (!connection.receiveUntil(answer, whole, bodyStart + *length, deadline)) return false;

    std::optional<sortedJSON> document = parseSortedJSON(std::string_view(answer).substr(bodyStart, *length));
    if (!document || !document->is_object()) return false;
    auto brand = document->find("brand");
    if (brand == document->end() || !brand->is_string() || brand->get<std::string>() != kBrand) return false;
    // Asked once the listener has answered: its process has taken the connection by then.
    return connection.listenerIsOurs();
}

}  // namespace zarn
