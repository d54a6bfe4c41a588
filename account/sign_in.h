#pragma once
// Signing a computer in by a join code: the code and its QR image are shown, a waiter polls the
// backend until a phone links this device, then the subscription is taken over.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "account/backend.h"
#include "account/refresh.h"
#include "state/applog.h"
#include "state/interface_state.h"

namespace zarn {

class signIn {
public:
    using clock = std::chrono::steady_clock;
    struct settings {
        // The QR image of a join code as a data address.
        std::function<result<std::string>(std::string_view code)> qrImage;
        std::function<void(clock::duration)> pause;
        std::function<clock::time_point()> now = clock::now;
        clock::duration pollPeriod = std::chrono::seconds(3);
        // Runs a waiter as a task of its own.
        std::function<void(std::function<void()>)> startTask = [](std::function<void()> task) {
            std::thread(std::move(task)).detach();
        };
    };

    signIn(interfaceState& ui, appLog& log, const backendClient& backend, subscriptionRefresh& refresh,
           settings config);

    struct outcome {
        bool ok = false;
        std::string error;  // empty when there is no reason to show
    };
    // Asks the backend for a new code, shows it and starts its waiter.
    outcome showCode();
    // Polls for the code until the deadline, a sign-in, or a newer code.
    void waitForJoin(const std::string& code, std::int64_t lifetimeSeconds);

private:
    interfaceState& ui_;
    appLog& log_;
    const backendClient& backend_;
    subscriptionRefresh& refresh_;
    settings settings_;
};

}  // namespace zarn
