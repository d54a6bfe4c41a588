#include "api/guard.h"

#include <string>

#include "base/constants.h"

namespace zarn {

namespace {

const std::string kPort = std::to_string(kInterfacePort);

bool allowedOrigin(const std::string& origin) {
    return origin.empty() || origin == "http://127.0.0.1:" + kPort || origin == "http://localhost:" + kPort;
}

bool allowedHost(const std::string& host) { return host == "127.0.0.1:" + kPort || host == "localhost:" + kPort; }

}  // namespace

bool guard(const httplib::Request& request, httplib::Response& response) {
    if (allowedOrigin(request.get_header_value("Origin")) && allowedHost(request.get_header_value("Host")))
        return true;
    response.status = 403;
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content("чужой источник\n", "text/plain; charset=utf-8");
    return false;
}

}  // namespace zarn
