#pragma once
// httplib's server with an accept and connection loop of our own. Each connection is served on a
// thread of its own, so a long command never holds up the state document; it waits in one call,
// requests are read through a buffer and each answer leaves in one write, with TCP_NODELAY so that
// nothing waits for the client's acknowledgement. What a local process can make the server hold is
// bounded: connections, the bytes and lines of a request's head, and the time its head may take.
// Only processes of our own user are served; another's connection is closed before anything is
// read, the check made on the connection's own thread so that accepting never waits for it. No request's body is read or awaited: a connection ends with the answer to a request that
// has one, and to a malformed one. The parsing of requests and keep-alive stay httplib's.
#include <chrono>
#include <cstddef>

#include <httplib.h>

#include "api/connection_slots.h"
#include "platform/connection_socket.h"

namespace zarn {

struct connectionLimits {
    std::size_t connections = 64;
    std::size_t headBytes = 64 * 1024;  // request line and headers together
    std::size_t headerLines = 100;                // the request line among them
    std::chrono::milliseconds headTime{10'000};  // from a request's first byte to the end of its head
};

class interfaceServer final : public httplib::Server {
public:
    explicit interfaceServer(connectionLimits limits = {});

    // Listens on 127.0.0.1:port (0: a free one); false when the port cannot be had.
    bool listenOn(int port);
    int boundPort() const;
    // Serves the port listened on until stopAccepting(); false when there is none.
    bool acceptConnections();
    void stopAccepting();

private:
    void serveConnection(nativeSocket socket);

    connectionLimits limits_;
    connectionSlots slots_;
};

}  // namespace zarn
