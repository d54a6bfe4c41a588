#pragma once
// The program's parts wired as start-up wires them, in process, with its data folder in a
// sandbox, the interface served on a free loopback port and the backend at a given address.
#include <httplib.h>

#include <memory>
#include <thread>

#include "api/context.h"
#include "api/http_server.h"
#include "app/lifecycle.h"
#include "support/sandbox.h"

namespace zarn::testing {

struct inProcessOptions {
    std::string backendURL = "http://127.0.0.1:9/derozediz";  // nothing listens on the discard port
    // The core's document; by default a fixed text.
    std::function<result<std::string>(const std::optional<routingAnswer>&, const server&)> buildConfig;
    std::chrono::milliseconds readyLimit{2000};
    std::chrono::milliseconds signInPause{10};  // between two polls of a join code
    std::vector<route> extraRoutes;
    connectionLimits limits;
};

class inProcess {
public:
    explicit inProcess(inProcessOptions options = {});
    ~inProcess();

    sandbox box;
    stateStore store{[this] { return box / "state.json"; }};
    appLog log{[this] { return box / "zarn.log"; }};
    interfaceState ui;
    std::unique_ptr<registry> reg;
    std::unique_ptr<systemProxy> proxy;
    std::unique_ptr<coreSupervisor> core;
    std::unique_ptr<lifecycle> life;
    std::unique_ptr<httpClient> http;
    std::unique_ptr<backendClient> backend;
    std::unique_ptr<subscriptionRefresh> refresh;
    std::unique_ptr<signIn> login;
    std::unique_ptr<apiContext> context;
    std::vector<std::thread> waiters;  // sign-in waiters, joined at the end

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
    std::unique_ptr<httpServer> server_;
    std::thread serving_;
};

}  // namespace zarn::testing
