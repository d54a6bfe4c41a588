// Connect, disconnect, the choice of server and the Russian-services switch.
#include "api/answers.h"
#include "api/busy_text.h"
#include "api/routes.h"

namespace zarn {

std::optional<server> selectedServer(stateStore& store) {
    return store.with([](const state& s) -> std::optional<server> {
        if (s.Servers.empty()) return std::nullopt;
        for (const server& each : s.Servers)
            if (each.Tag == s.SelectedTag) return each;
        return s.Servers.front();
    });
}

std::optional<routingAnswer> currentRouting(interfaceState& ui) {
    return ui.with([](const interfaceData& data) { return data.routing; });
}

namespace {

// After a change of server or switch a running core is restarted with it. A restart that fails
// has taken the old core away: the system proxy would point at nothing, so it is given back.
// Answers the server a core runs with again; nullopt when none ran or the restart failed.
std::optional<server> restartIfRunning(apiContext& context) {
    std::optional<server> chosen = selectedServer(context.store);
    if (!chosen) return std::nullopt;
    std::optional<status> restarted = context.core.restartCore(currentRouting(context.ui), *chosen);
    if (!restarted) return std::nullopt;
    if (*restarted) return chosen;
    const std::string& reason = restarted->error().message;
    if (status s = context.proxy.disableSystemProxy(); !s) context.log.logf("прокси не выключился: %v", s.error());
    context.log.logf("переподключение не вышло: %v", reason);
    context.ui.setNotice("Не переподключилось: " + reason);
    return std::nullopt;
}

}  // namespace

// The system proxy stays as it is: it points at the core's port, where the new core listens.
void resumeConnection(apiContext& context) {
    if (std::optional<server> again = restartIfRunning(context))
        context.log.logf("после сна ядро перезапущено: %s", again->Remark);
}

void handleConnect(apiContext& context, const httplib::Request&, httplib::Response& response) {
    std::optional<server> chosen = selectedServer(context.store);
    if (!chosen) {
        context.ui.setNotice("Нет ни одного сервера");
        return writeJSON(response, commandAnswer(false));
    }
    busyText busy(context.ui, "Подключаюсь…");
    if (status started = context.core.startCore(currentRouting(context.ui), *chosen); !started) {
        const std::string& reason = started.error().message;
        context.log.logf("подключение не вышло: %v", reason);
        context.ui.setNotice("Не подключилось: " + reason);
        return writeJSON(response, commandAnswer(false, reason));
    }
    if (status enabled = context.proxy.enableSystemProxy(); !enabled) {
        const std::string& reason = enabled.error().message;
        context.core.stopCore();
        context.log.logf("системный прокси не включился: %v", reason);
        context.ui.setNotice("Соединение есть, но системный прокси не включился: " + reason);
        return writeJSON(response, commandAnswer(false, reason));
    }
    context.log.logf("подключено: %s", chosen->Remark);
    context.ui.setNotice("");
    writeJSON(response, commandAnswer(true));
}

void handleDisconnect(apiContext& context, const httplib::Request&, httplib::Response& response) {
    busyText busy(context.ui, "Отключаюсь…");
    if (status s = context.proxy.disableSystemProxy(); !s) context.log.logf("прокси не выключился: %v", s.error());
    context.core.stopCore();
    context.log.logf("отключено по кнопке");
    context.ui.setNotice("");
    writeJSON(response, commandAnswer(true));
}

void handleSelect(apiContext& context, const httplib::Request& request, httplib::Response& response) {
    std::string tag = queryParam(request, "tag");
    context.store.with([&](state& s) { s.SelectedTag = tag; });
    context.store.save();
    restartIfRunning(context);
    writeJSON(response, commandAnswer(true));
}

void handleRuDirect(apiContext& context, const httplib::Request& request, httplib::Response& response) {
    bool on = queryParam(request, "on") == "1";
    context.store.with([&](state& s) { s.RuDirect = on; });
    context.store.save();
    restartIfRunning(context);
    writeJSON(response, commandAnswer(true));
}

}  // namespace zarn
