// The owner of a TCP connection as the kernel's socket diagnostics tell it (NETLINK_SOCK_DIAG),
// looked up by its addresses and ports. Reading /proc/net/tcp instead would walk every
// connection of the computer for each question.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>

#include "platform/peer_user.h"

namespace zarn {

namespace {

// An address as sock_diag takes it. An IPv4-mapped IPv6 address is looked up as the IPv4 one:
// the kernel keeps a dual-stack socket's IPv4 connections with IPv4's.
struct diagAddress {
    int family = AF_INET;
    std::uint32_t words[4] = {};
};

std::optional<diagAddress> addressFromText(const std::string& text) {
    diagAddress address;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            std::memcpy(address.words, &v6.s6_addr[12], 4);
            return address;
        }
        address.family = AF_INET6;
        std::memcpy(address.words, &v6, sizeof v6);
        return address;
    }
    if (::inet_pton(AF_INET, text.c_str(), address.words) != 1) return std::nullopt;
    return address;
}

class netlinkSocket {
public:
    netlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~netlinkSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    netlinkSocket(const netlinkSocket&) = delete;
    netlinkSocket& operator=(const netlinkSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Asks the kernel about one socket and shows each socket of its answer to visit; false when the
// question could not be asked or the kernel refused it (no such connection included).
bool askKernel(const inet_diag_req_v2& question, const std::function<void(const inet_diag_msg&)>& visit) {
    netlinkSocket channel;
    if (channel.fd() < 0) return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.body = question;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(channel.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return false;
    alignas(nlmsghdr) char buffer[16 * 1024];
    ssize_t received = ::recv(channel.fd(), buffer, sizeof buffer, 0);
    if (received <= 0) return false;
    auto left = static_cast<unsigned int>(received);
    for (auto* part = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(part, left); part = NLMSG_NEXT(part, left)) {
        if (part->nlmsg_type == NLMSG_DONE) return true;
        if (part->nlmsg_type == NLMSG_ERROR) return false;
        if (part->nlmsg_type == SOCK_DIAG_BY_FAMILY && part->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
            visit(*static_cast<const inet_diag_msg*>(NLMSG_DATA(part)));
    }
    return true;
}

inet_diag_req_v2 tcpQuestion(int family) {
    inet_diag_req_v2 question{};
    question.sdiag_family = static_cast<std::uint8_t>(family);
    question.sdiag_protocol = IPPROTO_TCP;
    question.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    question.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return question;
}

}  // namespace

bool peerIsSameUser(const tcpEndpoint& local, const tcpEndpoint& peer) {
    auto localAddress = addressFromText(local.address), peerAddress = addressFromText(peer.address);
    if (!localAddress || !peerAddress || localAddress->family != peerAddress->family) return false;
    // The peer's socket is the one whose own end is the peer's and whose far end is ours.
    inet_diag_req_v2 question = tcpQuestion(peerAddress->family);
    question.idiag_states = ~0U;
    question.id.idiag_sport = htons(static_cast<std::uint16_t>(peer.port));
    question.id.idiag_dport = htons(static_cast<std::uint16_t>(local.port));
    std::memcpy(question.id.idiag_src, peerAddress->words, sizeof question.id.idiag_src);
    std::memcpy(question.id.idiag_dst, localAddress->words, sizeof question.id.idiag_dst);
    std::optional<uid_t> owner;
    askKernel(question, [&](const inet_diag_msg& socket) {
        // The kernel's lookup falls back to a listener on the port; only the connection counts.
        // A connection in TIME_WAIT is no process's any more, and the kernel gives it uid 0.
        if (socket.idiag_state != TCP_LISTEN && socket.idiag_state != TCP_TIME_WAIT &&
            socket.id.idiag_dport == question.id.idiag_dport)
            owner = socket.idiag_uid;
    });
    return owner == ::geteuid();
}

// Linux names every socket's owner, the accepting end's included.
bool listenerMayBeSameUser(const tcpEndpoint& local, const tcpEndpoint& peer) { return peerIsSameUser(local, peer); }

}  // namespace zarn
