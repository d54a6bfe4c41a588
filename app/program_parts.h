#pragma once
// The program's parts, assembled in this one place for start-up and for the harnesses that run
// the program in process: what differs between them is a settings record, never the wiring.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "account/backend.h"
#include "account/refresh.h"
#include "account/sign_in.h"
#include "api/context.h"
#include "app/lifecycle.h"
#include "core/supervisor.h"
#include "desktop/system_proxy.h"
#include "platform/http_client.h"
#include "platform/registry.h"
#include "state/applog.h"
#include "state/interface_state.h"
#include "state/store.h"

namespace zarn {

// Where the program keeps its files, whom it talks to, how it waits and starts its tasks, where
// its core lies. A setting with a default is the same for the program and every harness.
struct programSettings {
    // The data folder's files, and the registry that holds the system proxy.
    std::function<std::filesystem::path()> statePath;
    std::function<std::filesystem::path()> logPath;
    std::function<std::filesystem::path()> configPath;
    std::function<std::filesystem::path()> coreLogPath;
    std::function<std::unique_ptr<registry>()> openRegistry;
    // Tells running programs that the system proxy changed (WinINet's refresh on Windows).
    std::function<void()> refreshInternetSettings;

    std::string backendURL;  // ends in "/derozediz"
    std::function<std::unique_ptr<httpClient>()> newHttp = [] { return newHttpClient(); };

    // The folder the core runs in, its executable there; its document for a server.
    std::filesystem::path coreFolder;
    std::function<result<std::string>(const routingAnswer* routing, const server& chosen, bool ruDirect)> buildConfig;
    std::chrono::milliseconds coreReadyLimit = coreSettings{}.readyLimit;

    // The QR image of a join code as a data address.
    std::function<result<std::string>(std::string_view code)> qrImage;
    pauseFunction refreshPause;                                    // between two tries of a download
    std::function<void(signIn::clock::duration)> signInPause;     // between two polls of a join code
    // Runs a sign-in waiter as a task of its own.
    std::function<void(std::function<void()>)> startTask = [](std::function<void()> task) {
        std::thread(std::move(task)).detach();
    };
};

// The state, read, and the log, not yet opened: made before the other parts, as start-up reads
// the one and opens the other before it lays out the core that they need.
struct programRecords {
    explicit programRecords(const programSettings& settings);

    stateStore store;
    appLog log;
    // Where an unreadable state file was kept, if one was.
    std::optional<std::filesystem::path> keptState;
};

// Everything else, made in the order each needs the last. The lifecycle is start-up's (it exists
// before these, to end a failed start); the interface reaches it through the context.
class programParts {
public:
    programParts(programRecords& records, lifecycle& life, const programSettings& settings);

    stateStore& store;
    appLog& log;
    interfaceState ui;
    std::unique_ptr<registry> reg;
    systemProxy proxy;
    // The connection: the system proxy is switched only through it.
    coreSupervisor core;
    std::unique_ptr<httpClient> http;
    backendClient backend;
    subscriptionRefresh refresh;
    signIn login;
    apiContext context;
};

}  // namespace zarn
