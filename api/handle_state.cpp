#include <memory>
#include <mutex>

#include "api/answers.h"
#include "api/routes.h"
#include "api/state_document.h"

namespace zarn {

namespace {

// The page asks once a second, and the document seldom changes between two asks: the last
// document answered is kept with its text, which is sent again while the document is the same.
// Its lock guards only the pointer, and is held just to copy or replace it.
struct answeredDocument {
    uiState Document;
    std::string Text;
};
std::mutex answeredLock;
std::shared_ptr<const answeredDocument> lastAnswered;

std::shared_ptr<const answeredDocument> lastAnsweredDocument() {
    std::lock_guard hold(answeredLock);
    return lastAnswered;
}

void keepAnswered(std::shared_ptr<const answeredDocument> answered) {
    std::lock_guard hold(answeredLock);
    lastAnswered = std::move(answered);
}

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
    std::shared_ptr<const answeredDocument> last = lastAnsweredDocument();
    if (!last || !(last->Document == document)) {
        std::string text = jsonText(toJSON(document)) + "\n";
        last = std::make_shared<const answeredDocument>(answeredDocument{std::move(document), std::move(text)});
        keepAnswered(last);
    }
    writeJSONText(response, last->Text);
}

}  // namespace zarn
