#pragma once
#include <vector>

#include "api/context.h"
#include "api/http_server.h"

namespace zarn {

// The /api endpoints, one line each; every other path is a page file.
std::vector<route> routes(apiContext& context);

void handleConnect(apiContext& context, const httplib::Request& request, httplib::Response& response);
void handleDisconnect(apiContext& context, const httplib::Request& request, httplib::Response& response);
void handleSelect(apiContext& context, const httplib::Request& request, httplib::Response& response);
void handleRuDirect(apiContext& context, const httplib::Request& request, httplib::Response& response);
void handleLogin(apiContext& context, const httplib::Request& request, httplib::Response& response);
void handleRefresh(apiContext& context, const httplib::Request& request, httplib::Response& response);
void handlePing(apiContext& context, const httplib::Request& request, httplib::Response& response);
void handleSort(apiContext& context, const httplib::Request& request, httplib::Response& response);
void handleState(apiContext& context, const httplib::Request& request, httplib::Response& response);
void handleLog(apiContext& context, const httplib::Request& request, httplib::Response& response);
void handleQuit(apiContext& context, const httplib::Request& request, httplib::Response& response);

// After sleep or hibernation: restarts a connection that is up with the same server and rules.
void resumeConnection(apiContext& context);

}  // namespace zarn
