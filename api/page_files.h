#pragma once
#include <httplib.h>

namespace zarn {

// Serves the embedded page at the root: "/" is index.html, "/index.html" redirects to "./",
// other names answer their file or 404.
void servePageFile(const httplib::Request& request, httplib::Response& response);

}  // namespace zarn
