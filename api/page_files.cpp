#include "api/page_files.h"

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

void notFound(httplib::Response& response) {
    response.status = 404;
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

}  // namespace

void servePageFile(const httplib::Request& request, httplib::Response& response) {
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
