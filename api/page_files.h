#pragma once
#include <httplib.h>

namespace zarn {

// Serves the embedded page at the root: "/" is index.html, "/index.html" redirects to "./",
// other names answer their file or 404. Every answer forbids framing and carries a policy that
// lets the page load nothing but its own files and data: images.
void servePageFile(const httplib::Request& request, httplib::Response& response);

}  // namespace zarn
