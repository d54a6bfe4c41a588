// Connect, disconnect, the choice of server and the Russian-services switch.
#include "api/answers.h"
#include "api/busy_text.h"
#include "api/routes.h"

namespace zarn {

// The result is a copy made inside the store callback, so callers may use it after the list has
// changed. A tag that no server has is not an error: with servers A and B and the tag C, the
// answer is A.
std::optional<server> selectedServer(stateStore& store) {
    return store.with([](const state& s) -> std::optional<server> {
        if (s.Servers.empty()) return std::nullopt;
        for (const server& each : s.Servers)
            if (each.Tag == s.SelectedTag) return each;
        return s.Servers.front();
    });
}

// Returns the rules by value, so a caller keeps its own copy while the core starts.
std::optional<routingAnswer> currentRouting(interfaceState& ui) {
    return ui.with([](const interfaceData& data) { return data.routing; });
}

// The three callbacks hold the proxy by reference, so it must outlive the returned switch.
proxySwitch switchOf(systemProxy& proxy) {
    return {.enable = [&proxy] { return proxy.enableSystemProxy(); },
            .disable = [&proxy] { return proxy.disableSystemProxy(); },
            .disableForExit = [&proxy] { return proxy.disableSystemProxyForExit(); }};
}

namespace {

// After a change of server or switch a running core is restarted with it (the connection's own
// restart, which gives the proxy back when it fails). Answers the server a core runs with again;
// nullopt when none ran or the restart failed.
std::optional<server> restartIfRunning(apiContext& context) {
    std::optional<server> chosen = selectedServer(context.store);
    if (!chosen) return std::nullopt;
    // The result has two layers: an empty optional means that no core ran and there is nothing to
    // report, while a held status tells whether the restart worked.
    std::optional<status> restarted = context.core.restartCore(currentRouting(context.ui), *chosen);
    if (!restarted) return std::nullopt;
    if (*restarted) return chosen;
    const std::string& reason = restarted->error().message;
    context.log.logf("переподключение не вышло: %v", reason);
    context.ui.setNotice("Не переподключилось: " + reason);
    return std::nullopt;
}

}  // namespace

// The system proxy stays as it is: it points at the core's port, where the new core listens.
void resumeConnection(apiContext& context) {
    // An empty answer needs no handling here, since restartIfRunning has already logged a failed
    // restart and set the notice.
    if (std::optional<server> again = restartIfRunning(context))
        context.log.logf("после сна ядро перезапущено: %s", again->Remark);
}

// Connecting can fail at two stages, the core's start and then the switch of the system proxy, and
// each has its own notice. An empty server list ends the command before either.
void handleConnect(apiContext& context, const httplib::Request&, httplib::Response& response) {
    std::optional<server> chosen = selectedServer(context.store);
    if (!chosen) {
        context.ui.setNotice("Нет ни одного сервера");
        return writeJSON(response, commandAnswer(false));
    }
    busyText busy(context.ui, "Подключаюсь…");
    connectResult connected = context.core.connect(currentRouting(context.ui), *chosen);
    if (!connected.started) {
        const std::string& reason = connected.started.error().message;
        context.log.logf("подключение не вышло: %v", reason);
        context.ui.setNotice("Не подключилось: " + reason);
        return writeJSON(response, commandAnswer(false, reason));
    }
    // The core has started by now and is not stopped here: the command answers false, while the
    // notice tells the user that the connection itself is up.
    if (!connected.proxied) {
        const std::string& reason = connected.proxied.error().message;
        context.log.logf("системный прокси не включился: %v", reason);
        context.ui.setNotice("Соединение есть, но системный прокси не включился: " + reason);
        return writeJSON(response, commandAnswer(false, reason));
    }
    context.log.logf("подключено: %s", chosen->Remark);
    // Removes the notice that an earlier failed attempt may have left.
    context.ui.setNotice("");
    writeJSON(response, commandAnswer(true));
}

void handleDisconnect(apiContext& context, const httplib::Request&, httplib::Response& response) {
    busyText busy(context.ui, "Отключаюсь…");
    // An error from disconnect() goes to the log only; the notice is cleared and the command
    // answers success in either case.
    if (status s = context.core.disconnect(); !s) context.log.logf("прокси не выключился: %v", s.error());
    context.log.logf("отключено по кнопке");
    context.ui.setNotice("");
    writeJSON(response, commandAnswer(true));
}

void handleSelect(apiContext& context, const httplib::Request& request, httplib::Response& response) {
    std::string tag = queryParam(request, "tag");
    // The tag is stored without a look at the list. It must be in the store before the restart,
    // because restartIfRunning reads the selection from there. A failed restart shows in the
    // notice, not in this answer.
    context.store.with([&](state& s) { s.SelectedTag = tag; });
    context.store.save();
    restartIfRunning(context);
    writeJSON(response, commandAnswer(true));
}

void handleRuDirect(apiContext& context, const httplib::Request& request, httplib::Response& response) {
    // Only the exact text "1" switches it on; "0", "true" or anything else switches it off.
    bool on = queryParam(request, "on") == "1";
    context.store.with([&](state& s) { s.RuDirect = on; });
    context.store.save();
    restartIfRunning(context);
    writeJSON(response, commandAnswer(true));
}

}  // namespace zarn
