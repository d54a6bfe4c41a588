// Probing the server list and ordering it.
#include "account/ping.h"
#include "account/server_order.h"
#include "api/answers.h"
#include "api/busy_text.h"
#include "api/routes.h"

namespace zarn {

void handlePing(apiContext& context, const httplib::Request&, httplib::Response& response) {
    busyText busy(context.ui, "Проверяю серверы…");
    pingServers(context.store);
    // Saving comes after the probing, which was handed the store itself, so what it left there is
    // written out.
    context.store.save();
    writeJSON(response, commandAnswer(true));
}

void handleSort(apiContext& context, const httplib::Request& request, httplib::Response& response) {
    const std::string by = queryParam(request, "by");
    // Sorts the stored list in place. If the selected tag matches no server, this also changes
    // which one selectedServer falls back to, as that is the first.
    context.store.with([&](state& s) { sortServers(s.Servers, by); });
    context.store.save();
    writeJSON(response, commandAnswer(true));
}

}  // namespace zarn
