#pragma once
// The program's parts made as start-up makes them (app/program_parts), in process, with its data
// folder in a sandbox, the interface served on a free loopback port and the backend at a given
// address. The members after `parts` name its parts, for the tests.
#include <httplib.h>

#include <memory>
#include <thread>

#include "api/http_server.h"
#include "app/lifecycle.h"
#include "app/program_parts.h"
#include "support/sandbox.h"

namespace zarn::testing {

struct inProcessOptions {
    std::string backendURL = "http://127.0.0.1:9/derozediz";  // nothing listens on the discard port
    // The core's document; by default a fixed text.
    decltype(programSettings::buildConfig) buildConfig;
    std::chrono::milliseconds readyLimit{2000};
    std::chrono::milliseconds signInPause{10};  // between two polls of a join code
    std::vector<route> extraRoutes;
    connectionLimits limits;
};

class inProcess {
public:
    explicit inProcess(inProcessOptions options = {});
    ~inProcess();
    inProcess(const inProcess&) = delete;
    inProcess& operator=(const inProcess&) = delete;

    sandbox box;
    programSettings settings;
    programRecords records{settings};
    lifecycle life{records.log, {.exitProcess = [](int) {}, .sleep = [](auto) {}}};
    std::vector<std::thread> waiters;  // sign-in waiters, joined at the end
    programParts parts{records, life, settings};

    stateStore& store = parts.store;
    appLog& log = parts.log;
    interfaceState& ui = parts.ui;
    registry& reg = *parts.reg;
    systemProxy& proxy = parts.proxy;
    coreSupervisor& core = parts.core;
    httpClient& http = *parts.http;
    backendClient& backend = parts.backend;
    subscriptionRefresh& refresh = parts.refresh;
    signIn& login = parts.login;
    apiContext& context = parts.context;

    // A request as the page sends it: the Host names the interface whatever port is used.
    httplib::Result get(const std::string& path, httplib::Headers headers = {});
    std::string body(const std::string& path);
    int port() const { return server_->port(); }

    std::string notice();
    std::string busy();
    // The message of the last log line, without its timestamp.
    std::string lastLine();
    bool logged(const std::string& message);

private:
    programSettings settingsOf(const inProcessOptions& options);

    std::unique_ptr<httpServer> server_;
    std::thread serving_;
};

}  // namespace zarn::testing
