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

// A page of another site can make the browser load a command without an Origin header (an
// image, a link); the browser then names the request cross-site. Page files stay reachable.
bool allowedFetchSite(const httplib::Request& request) {
    if (!request.path.starts_with("/api/") || !request.has_header("Sec-Fetch-Site")) return true;
    const std::string site = request.get_header_value("Sec-Fetch-Site");
    return site == "same-origin" || site == "none";
}

// The guard's 403 answer.
void refuse(httplib::Response& response) {
    response.status = 403;
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content("чужой источник\n", "text/plain; charset=utf-8");
}

}  // namespace

bool guard(const httplib::Request& request, httplib::Response& response) {
    if (allowedOrigin(request.get_header_value("Origin")) && allowedHost(request.get_header_value("Host")) &&
        allowedFetchSite(request))
        return true;
    refuse(response);
    return false;
}

}  // namespace zarn
