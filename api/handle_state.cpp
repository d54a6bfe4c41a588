#include "api/answers.h"
#include "api/routes.h"
#include "api/state_document.h"

namespace zarn {

void handleState(apiContext& context, const httplib::Request&, httplib::Response& response) {
    context.noteUIAlive();
    uiState document;
    context.store.with([&](const state& s) {
        document.Authorized = !s.SubscriptionURL.empty();
        document.Servers = s.Servers;
        document.Selected = s.SelectedTag;
        document.DaysLeft = s.DaysLeft;
    });
    context.ui.with([&](const interfaceData& ui) {
        document.Connected = context.core.coreRunning();
        document.Seconds = context.core.connectedSeconds();
        document.RuDirect = context.store.ruDirect();
        document.Notice = ui.notice;
        document.Busy = ui.busy;
        document.Login = ui.login;
    });
    writeJSON(response, toJSON(document));
}

}  // namespace zarn
