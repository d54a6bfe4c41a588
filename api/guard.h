#pragma once
#include <httplib.h>

namespace zarn {

// Lets through only requests from the page itself: Origin empty or the interface's own, and a
// Host that names the interface (a foreign host name that resolves to 127.0.0.1 is a DNS
// rebinding attempt), and no /api/ request that the browser marks as coming from another site
// (Sec-Fetch-Site other than "same-origin" or "none"). Refused requests get 403 "чужой источник"
// and reach no handler.
bool guard(const httplib::Request& request, httplib::Response& response);

}  // namespace zarn
