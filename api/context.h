#pragma once
// What the endpoint handlers reach: the shared parts of the program, owned by start-up.
#include <functional>

#include "account/refresh.h"
#include "account/sign_in.h"
#include "api/answered_state.h"
#include "core/supervisor.h"
#include "desktop/system_proxy.h"
#include "state/applog.h"
#include "state/interface_state.h"
#include "state/store.h"

namespace zarn {

struct apiContext {
    stateStore& store;
    appLog& log;
    interfaceState& ui;
    // The connection: the system proxy is switched only through it, under its lock.
    coreSupervisor& core;
    subscriptionRefresh& refresh;
    signIn& login;
    // Reaches the program's lifecycle, which start-up owns.
    std::function<void()> noteUIAlive;
    std::function<void()> shutdown;
    answeredState answered{};
};

// The server to connect through: the selected one, else the first; nullopt for an empty list.
std::optional<server> selectedServer(stateStore& store);
// The routing rules held now, if any were fetched in this run.
std::optional<routingAnswer> currentRouting(interfaceState& ui);
// The system proxy as the connection switches it.
proxySwitch switchOf(systemProxy& proxy);

}  // namespace zarn
