#pragma once
// Keeps the subscription, its server list and the routing rules current: after a sign-in, at
// start and when the user asks. The backend never signs a device out: an answer without a
// subscription URL leaves the stored one in place.
#include "account/backend.h"
#include "account/subscription.h"
#include "state/applog.h"
#include "state/interface_state.h"
#include "state/store.h"

namespace zarn {

inline constexpr std::string_view kDefaultSubscriptionName = "DerozEDIZ";

class subscriptionRefresh {
public:
    subscriptionRefresh(stateStore& store, interfaceState& ui, appLog& log, const backendClient& backend,
                        httpClient& http, pauseFunction pause = sleepFor);

    // Takes over a linked subscription (the answer's URL is not empty); true when its server
    // list was downloaded and installed.
    bool applySubscription(const startAnswer& answer);
    // Downloads the stored subscription again; true when a new list was installed.
    bool reloadServers();
    // Replaces the held routing rules; a failure keeps the old ones and says nothing.
    void reloadRouting();
    // Once at start: rules, then the subscription the backend reports, else the stored one.
    void runStartupSync();
    // The user's refresh; the notice tells the outcome.
    void refresh();

private:
    stateStore& store_;
    interfaceState& ui_;
    appLog& log_;
    const backendClient& backend_;
    httpClient& http_;
    pauseFunction pause_;
};

}  // namespace zarn
