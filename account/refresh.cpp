#include "account/refresh.h"

#include <map>

namespace zarn {

subscriptionRefresh::subscriptionRefresh(stateStore& store, interfaceState& ui, appLog& log,
                                         const backendClient& backend, httpClient& http, pauseFunction pause)
    : store_(store), ui_(ui), log_(log), backend_(backend), http_(http), pause_(std::move(pause)) {}

bool subscriptionRefresh::applySubscription(const startAnswer& answer) {
    store_.with([&](state& s) {
        s.SubscriptionURL = answer.SubscriptionURL;
        s.SubscriptionName = answer.SubscriptionName.empty() ? std::string(kDefaultSubscriptionName)
                                                             : answer.SubscriptionName;
        s.Username = answer.Username;
        s.DaysLeft = answer.DaysLeft;
    });
    bool installed = reloadServers();
    reloadRouting();
    store_.save();
    return installed;
}

bool subscriptionRefresh::reloadServers() {
    std::string url = store_.with([](const state& s) { return s.SubscriptionURL; });
    if (url.empty()) return false;
    result<std::vector<server>> fetched = fetchServers(http_, url, pause_);
    if (!fetched) {
        log_.logf("подписка не скачалась: %v", fetched.error());
        ui_.setNotice("Не удалось загрузить список серверов: " + fetched.error().message);
        return false;
    }
    store_.with([&](state& s) {
        // Pings follow the address, from the list stored now; the last server on an address wins.
        std::map<std::string, std::int64_t> pings;
        for (const server& old : s.Servers) pings[old.Address] = old.Ping;
        for (server& fresh : *fetched) {
            auto found = pings.find(fresh.Address);
            fresh.Ping = found == pings.end() ? 0 : found->second;
        }
        s.Servers = std::move(*fetched);
        if (s.SelectedTag.empty() && !s.Servers.empty()) s.SelectedTag = s.Servers.front().Tag;
    });
    store_.save();
    return true;
}

void subscriptionRefresh::reloadRouting() {
    result<routingAnswer> rules = backend_.fetchRouting();
    if (!rules) return;
    ui_.with([&](interfaceData& data) { data.routing = std::move(*rules); });
}

void subscriptionRefresh::runStartupSync() {
    reloadRouting();
    result<startAnswer> answer = backend_.refreshSubscription();
    if (answer && !answer->SubscriptionURL.empty()) {
        applySubscription(*answer);
        return;
    }
    if (!answer) log_.logf("бэкенд не ответил при запуске: %v", answer.error());
    reloadServers();
}

void subscriptionRefresh::refresh() {
    result<startAnswer> answer = backend_.refreshSubscription();
    if (!answer || answer->SubscriptionURL.empty()) {
        bool installed = reloadServers();
        reloadRouting();
        if (installed) ui_.setNotice("Список серверов обновлён");
        return;
    }
    if (applySubscription(*answer)) ui_.setNotice("Подписка обновлена");
}

}  // namespace zarn
