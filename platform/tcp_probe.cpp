#include "platform/tcp_probe.h"

#include <cstring>
#include <vector>

#include "platform/deadline_call.h"
#include "platform/tcp_connect.h"

namespace zarn {

namespace {

using clock = std::chrono::steady_clock;

class addressList {
public:
    addressList(const std::string& host, const std::string& port, int flags) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = flags | AI_NUMERICSERV;
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list_) != 0) list_ = nullptr;
    }
    ~addressList() {
        if (list_) ::freeaddrinfo(list_);
    }
    addressList(const addressList&) = delete;
    addressList& operator=(const addressList&) = delete;

    std::vector<socketEndpoint> endpoints() const {
        std::vector<socketEndpoint> all;
        for (const addrinfo* each = list_; each; each = each->ai_next) {
            socketEndpoint e;
            std::memcpy(&e.Address, each->ai_addr, each->ai_addrlen);
            e.Size = static_cast<socketLength>(each->ai_addrlen);
            e.Family = each->ai_family;
            all.push_back(e);
        }
        return all;
    }

private:
    addrinfo* list_ = nullptr;
};

// A literal needs no lookup; a name is looked up on a helper thread so that the deadline holds.
std::vector<socketEndpoint> resolve(const std::string& host, const std::string& port, clock::time_point deadline) {
    if (std::vector<socketEndpoint> literal = addressList(host, port, AI_NUMERICHOST).endpoints(); !literal.empty())
        return literal;
    return callBefore(deadline, [host, port] { return addressList(host, port, 0).endpoints(); })
        .value_or(std::vector<socketEndpoint>{});
}

}  // namespace

bool tcpConnects(const std::string& host, int port, std::chrono::milliseconds limit) {
    prepareSockets();
    if (port < 1 || port > 65535) return false;
    const clock::time_point deadline = clock::now() + limit;
    for (const socketEndpoint& target : resolve(host, std::to_string(port), deadline))
        if (clock::now() < deadline && connectsBefore(target, deadline)) return true;
    return false;
}

}  // namespace zarn
