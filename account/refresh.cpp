/*
 * Brings the subscription, server list and routing rules up to date from the backend. Startup and
 * the user's refresh both ask the backend first and apply its answer if it has a subscription URL;
 * otherwise they download again from the stored URL. Server data goes to the store, routing rules
 * to the interface data. List downloads read the URL from the store, so a new one must be stored
 * before them.
 */
#include "account/refresh.h"

#include <algorithm>
#include <map>

namespace zarn {

namespace {

// The remark and transport settings are not compared, so a renamed server still counts as the same
// one.
bool sameServer(const server& a, const server& b) {
    return a.Protocol == b.Protocol && a.Address == b.Address && a.Port == b.Port && a.ID == b.ID;
}

// The tag in the new list of the server that the selected tag names in the old one.
std::optional<std::string> followSelection(const std::vector<server>& old, const std::string& selected,
                                           const std::vector<server>& fresh) {
    auto chosen = std::ranges::find(old, selected, &server::Tag);
    if (selected.empty() || chosen == old.end()) return std::nullopt;
    // If the old list is A, B with B selected and the new one is C, A, B, this gives the tag of
    // the third entry. Among several matches the first is taken.
    auto found = std::ranges::find_if(fresh, [&](const server& s) { return sameServer(s, *chosen); });
    if (found == fresh.end()) return std::nullopt;
    return found->Tag;
}

}  // namespace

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
    // The outcome is held back because the rules are reloaded and the state saved either way. A
    // failed download returns before its own save, so the save below is what keeps the new URL,
    // name and days left.
    bool installed = reloadServers();
    reloadRouting();
    store_.save();
    return installed;
}

bool subscriptionRefresh::reloadServers() {
    // Copies the URL out, so that the download runs outside the store's callback.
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
        // Tags are positions: the selection follows its server to its new place, if it is still listed.
        if (std::optional<std::string> moved = followSelection(s.Servers, s.SelectedTag, *fetched)) s.SelectedTag = *moved;
        // Must stay after the ping lookup and the selection step, which both read the old list
        // that this overwrites.
        s.Servers = std::move(*fetched);
        // Only an empty selection falls to the first server; an empty list leaves it empty.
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
    // An answer without a URL also falls back to the stored subscription, but only a failed
    // request is logged.
    if (!answer) log_.logf("бэкенд не ответил при запуске: %v", answer.error());
    reloadServers();
}

void subscriptionRefresh::refresh() {
    result<startAnswer> answer = backend_.refreshSubscription();
    // A failed request and an answer without a URL are treated alike. If the download fails too,
    // the notice set by reloadServers stands, since success alone replaces it.
    if (!answer || answer->SubscriptionURL.empty()) {
        bool installed = reloadServers();
        reloadRouting();
        if (installed) ui_.setNotice("Список серверов обновлён");
        return;
    }
    if (applySubscription(*answer)) ui_.setNotice("Подписка обновлена");
}

}  // namespace zarn
