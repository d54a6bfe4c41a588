#include <atomic>
#include <memory>

#include "api/answers.h"
#include "api/routes.h"
#include "api/state_document.h"

namespace zarn {

namespace {

// The page asks once a second, and the document seldom changes between two asks: the last
// document answered is kept with its text, which is sent again while the document is the same.
struct answeredDocument {
    uiState Document;
    std::string Text;
};
std::atomic<std::shared_ptr<const answeredDocument>> lastAnswered;

}  // namespace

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
    std::shared_ptr<const answeredDocument> last = lastAnswered.load();
    if (!last || !(last->Document == document)) {
        std::string text = jsonText(toJSON(document)) + "\n";
        last = std::make_shared<const answeredDocument>(answeredDocument{std::move(document), std::move(text)});
        lastAnswered.store(last);
    }
    writeJSONText(response, last->Text);
}

}  // namespace zarn
