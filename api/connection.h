#pragma once
// httplib's server with a connection loop of our own. httplib's loop checks an idle connection
// every 10 ms, polls before every read and write, and sends an answer's head and body in two
// writes; here a connection waits in one call, requests are read through a buffer and each answer
// leaves in one write, with TCP_NODELAY so that nothing waits for the client's acknowledgement.
// Limits, keep-alive and the parsing of requests stay httplib's.
#include <httplib.h>

namespace zarn {

class interfaceServer final : public httplib::Server {
private:
    bool process_and_close_socket(socket_t sock) override;
};

}  // namespace zarn
