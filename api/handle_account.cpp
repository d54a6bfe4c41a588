// Sign-in and the refresh of the subscription.
#include "api/answers.h"
#include "api/busy_text.h"
#include "api/routes.h"

namespace zarn {

// The outcome's flag and error text go into the answer as they are, so a failed code request
// reaches the page as a failed command.
void handleLogin(apiContext& context, const httplib::Request&, httplib::Response& response) {
    signIn::outcome shown = context.login.showCode();
    writeJSON(response, commandAnswer(shown.ok, shown.error));
}

void handleRefresh(apiContext& context, const httplib::Request&, httplib::Response& response) {
    busyText busy(context.ui, "Обновляю подписку…");
    // The answer says only that this call has returned; nothing about how the refresh went is put
    // into it.
    context.refresh.refresh();
    writeJSON(response, commandAnswer(true));
}

}  // namespace zarn
