#pragma once
// What the endpoint handlers reach: the shared parts of the program, owned by start-up.
#include "api/interface_state.h"
#include "app/applog.h"
#include "app/lifecycle.h"
#include "app/state.h"
#include "core/supervisor.h"

namespace zarn {

struct apiContext {
    stateStore& store;
    appLog& log;
    interfaceState& ui;
    coreSupervisor& core;
    lifecycle& life;
};

}  // namespace zarn
