// The owners of TCP sockets as /proc/net/tcp and /proc/net/tcp6 show them: one line per socket,
// addresses as the hexadecimal words of their bytes in memory, ports in hexadecimal.
#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "platform/peer_user.h"

namespace zarn {

namespace {

constexpr int kListenState = 0x0A;
constexpr int kLookups = 5;

// An address as the kernel prints it: IPv4 addresses as IPv4-mapped IPv6 ones, so that a peer
// with a dual-stack socket, listed in tcp6, matches as well.
using rawAddress = std::array<std::uint32_t, 4>;

std::optional<rawAddress> rawFromText(const std::string& text) {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        rawAddress raw;
        std::memcpy(raw.data(), &v6, sizeof v6);
        return raw;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) != 1) return std::nullopt;
    return rawAddress{0, 0, htonl(0xffff), v4.s_addr};
}

std::optional<std::uint32_t> hexWord(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct socketEnd {
    rawAddress address{};
    int port = 0;
};

// "0100007F:BE49" (tcp) or 32 hexadecimal digits and a port (tcp6).
std::optional<socketEnd> endFromProc(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view address = text.substr(0, colon);
    auto port = hexWord(text.substr(colon + 1));
    if (!port) return std::nullopt;
    socketEnd end{.port = static_cast<int>(*port)};
    if (address.size() == 8) {
        auto word = hexWord(address);
        if (!word) return std::nullopt;
        end.address = {0, 0, htonl(0xffff), *word};
        return end;
    }
    if (address.size() != 32) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
        auto word = hexWord(address.substr(i * 8, 8));
        if (!word) return std::nullopt;
        end.address[i] = *word;
    }
    return end;
}

struct socketLine {
    socketEnd local, remote;
    int state = 0;
    uid_t uid = 0;
};

void eachSocket(const std::function<void(const socketLine&)>& visit) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            unsigned long uid = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
            auto localEnd = endFromProc(local), remoteEnd = endFromProc(remote);
            auto stateValue = hexWord(state);
            if (!localEnd || !remoteEnd || !stateValue) continue;
            visit({*localEnd, *remoteEnd, static_cast<int>(*stateValue), static_cast<uid_t>(uid)});
        }
    }
}

bool sameEnd(const socketEnd& end, const rawAddress& address, int port) {
    return end.port == port && end.address == address;
}

}  // namespace

bool peerIsSameUser(const tcpEndpoint& local, const tcpEndpoint& peer) {
    auto localAddress = rawFromText(local.address), peerAddress = rawFromText(peer.address);
    if (!localAddress || !peerAddress) return false;
    std::optional<uid_t> owner;
    // The peer's socket is the one whose own end is the peer's and whose far end is ours. The
    // tables are read in pieces while other sockets come and go, so a line can slip past the
    // reader: a peer that is certainly there but was not seen is looked for again.
    for (int attempt = 0; attempt < kLookups && !owner; ++attempt) {
        eachSocket([&](const socketLine& socket) {
            if (socket.state != kListenState && sameEnd(socket.local, *peerAddress, peer.port) &&
                sameEnd(socket.remote, *localAddress, local.port))
                owner = socket.uid;
        });
    }
    return owner == ::geteuid();
}

bool listenerIsSameUser(int port) {
    static const rawAddress kLoopbackV4 = *rawFromText("127.0.0.1"), kAnyV4 = *rawFromText("0.0.0.0"),
                            kLoopbackV6 = *rawFromText("::1"), kAnyV6 = *rawFromText("::");
    bool found = false, ours = true;
    eachSocket([&](const socketLine& socket) {
        if (socket.state != kListenState || socket.local.port != port) return;
        const rawAddress& address = socket.local.address;
        if (address != kLoopbackV4 && address != kAnyV4 && address != kLoopbackV6 && address != kAnyV6) return;
        found = true;
        ours = ours && socket.uid == ::geteuid();
    });
    return found && ours;
}

}  // namespace zarn
