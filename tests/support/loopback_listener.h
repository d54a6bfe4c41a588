#pragma once
#include <string>
#include <thread>

namespace zarn::testing {

// A TCP listener on a loopback address ("127.0.0.1" or "::1") and a free port, open until it goes.
class loopbackListener {
public:
    enum class mode {
        accepting,  // takes every connection and closes it at once, on a thread of its own
        full,       // never takes one: once its queue holds one, further connection attempts hang
    };

    explicit loopbackListener(const std::string& address = "127.0.0.1", mode how = mode::accepting);
    ~loopbackListener();
    loopbackListener(const loopbackListener&) = delete;
    loopbackListener& operator=(const loopbackListener&) = delete;

    // False when the address cannot be bound here (a machine without IPv6).
    bool listening() const { return port_ > 0; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread accepting_;
};

}  // namespace zarn::testing
