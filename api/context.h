#pragma once
// What the endpoint handlers reach: the shared parts of the program, owned by start-up.
#include "account/refresh.h"
#include "account/sign_in.h"
#include "api/interface_state.h"
#include "app/applog.h"
#include "app/lifecycle.h"
#include "app/state.h"
#include "core/supervisor.h"
#include "desktop/system_proxy.h"

namespace zarn {

struct apiContext {
    stateStore& store;
    appLog& log;
    interfaceState& ui;
    coreSupervisor& core;
    systemProxy& proxy;
    lifecycle& life;
    subscriptionRefresh& refresh;
    signIn& login;
};

// The server to connect through: the selected one, else the first; nullopt for an empty list.
std::optional<server> selectedServer(stateStore& store);
// The routing rules held now, if any were fetched in this run.
std::optional<routingAnswer> currentRouting(interfaceState& ui);

}  // namespace zarn
