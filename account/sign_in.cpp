/*
 * Shows a join code with its QR image and polls the backend until the sign-in is complete or the
 * code expires. The code shown and its waiter meet only in the login record of the interface data,
 * where the code tells a waiter whether it is still current.
 */
#include "account/sign_in.h"

namespace zarn {

signIn::signIn(interfaceState& ui, appLog& log, const backendClient& backend, subscriptionRefresh& refresh,
               settings config)
    : ui_(ui), log_(log), backend_(backend), refresh_(refresh), settings_(std::move(config)) {}

signIn::outcome signIn::showCode() {
    result<codeAnswer> answer = backend_.requestJoinCode();
    if (!answer) {
        log_.logf("код входа не выдан: %v", answer.error());
        ui_.setNotice("Не получилось получить код: " + answer.error().message);
        return {false, answer.error().message};
    }
    result<std::string> qr = settings_.qrImage(answer->Code);
    if (!qr) return {false, ""};
    ui_.with([&](interfaceData& data) { data.login = loginUI{answer->Code, *qr, answer->TTLSeconds}; });
    // The login record must be set before this: a waiter that finds no record with its code ends
    // at once. The task captures this object, which has to outlive it.
    settings_.startTask([this, code = answer->Code, ttl = answer->TTLSeconds] { waitForJoin(code, ttl); });
    return {true, ""};
}

void signIn::waitForJoin(const std::string& code, std::int64_t lifetimeSeconds) {
    const clock::time_point deadline = settings_.now() + std::chrono::seconds(lifetimeSeconds);
    while (settings_.now() < deadline) {
        // The deadline is tested before the pause, so one poll can fall after it: with a 10 s
        // lifetime, a 3 s period and instant requests, polls come at 3, 6, 9 and 12 s, the last
        // showing 0 seconds left.
        settings_.pause(settings_.pollPeriod);
        // A finished sign-in or a newer code ends this waiter; the newer code has its own.
        bool current = ui_.with([&](interfaceData& data) {
            if (!data.login || data.login->Code != code) return false;
            auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - settings_.now());
            data.login->Seconds = std::max<std::int64_t>(left.count(), 0);
            return true;
        });
        if (!current) return;
        result<startAnswer> answer = backend_.joinStatus(code);
        // A failed request counts as "not yet", so a network error does not end the wait.
        if (!answer || answer->SubscriptionURL.empty()) continue;
        if (refresh_.applySubscription(*answer)) ui_.setNotice("Подписка получена");
        ui_.with([](interfaceData& data) { data.login.reset(); });
        return;
    }
    ui_.with([&](interfaceData& data) {
        if (data.login && data.login->Code == code) data.login->Seconds = 0;
    });
}

}  // namespace zarn
