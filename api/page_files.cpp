#include "api/page_files.h"

#include <string>
#include <string_view>

#include "base/embedded_files.h"

namespace zarn {

namespace {

std::string_view contentType(std::string_view name) {
    struct kind {
        std::string_view extension, type;
    };
    static constexpr kind kKinds[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
    };
    for (const auto& [extension, type] : kKinds)
        if (name.ends_with(extension)) return type;
    return "application/octet-stream";
}

// No other site may show the page in a frame, where it could lure clicks onto quit, the power
// button or a server (loopback is exempt from mixed-content blocking, so any site could). The
// page needs nothing beyond its own origin, and the QR image comes as a data: address.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void pageHeaders(httplib::Response& response) {
    response.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
    response.set_header("X-Frame-Options", "DENY");
}

void notFound(httplib::Response& response) {
    response.status = 404;
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

}  // namespace

void servePageFile(const httplib::Request& request, httplib::Response& response) {
    pageHeaders(response);
    std::string_view path = request.path;
    if (path == "/index.html") {
        response.status = 301;
        response.set_header("Location", "./");
        return;
    }
    if (!path.starts_with("/")) return notFound(response);
    std::string_view name = path == "/" ? "index.html" : path.substr(1);
    const embeddedFile* file = findEmbedded(uiFiles(), name);
    if (!file) return notFound(response);
    response.status = 200;
    response.set_content(std::string(file->text()), std::string(contentType(name)));
}

}  // namespace zarn
