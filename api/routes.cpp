#include "api/routes.h"

namespace zarn {

std::vector<route> routes(apiContext& context) {
    auto bind = [&context](auto handle) {
        return [&context, handle](const httplib::Request& request, httplib::Response& response) {
            handle(context, request, response);
        };
    };
    return {
        {"/api/state", bind(handleState)},
        {"/api/log", bind(handleLog)},
        {"/api/quit", bind(handleQuit)},
    };
}

}  // namespace zarn
