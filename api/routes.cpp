/*
 * Ties each endpoint path to its handler, wrapped so that the server passes only the request and
 * the response.
 */
#include "api/routes.h"

namespace zarn {

std::vector<route> routes(apiContext& context) {
    auto bind = [&context](auto handle) {
        // The context is captured by reference, so it must outlive the table and the server that
        // takes it over; the handler's pointer is copied.
        return [&context, handle](const httplib::Request& request, httplib::Response& response) {
            handle(context, request, response);
        };
    };
    return {
        {"/api/state", bind(handleState)},
        {"/api/login", bind(handleLogin)},
        {"/api/connect", bind(handleConnect)},
        {"/api/disconnect", bind(handleDisconnect)},
        {"/api/select", bind(handleSelect)},
        {"/api/rudirect", bind(handleRuDirect)},
        {"/api/refresh", bind(handleRefresh)},
        {"/api/ping", bind(handlePing)},
        {"/api/sort", bind(handleSort)},
        {"/api/log", bind(handleLog)},
        {"/api/quit", bind(handleQuit)},
    };
}

}  // namespace zarn
