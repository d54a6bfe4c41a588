#include <cstdint>
#include <memory>
#include <mutex>

#include "api/answers.h"
#include "api/routes.h"
#include "api/state_document.h"

namespace zarn {

namespace {

// The page asks once a second, and the document seldom changes between two asks: the last
// document answered is kept with its text, which is sent again while the document is the same,
// and with the text of its server list, which is most of it and changes less often still (not
// with the connection clock, say). Its lock guards only the pointer, and is held just to copy or
// replace it.
struct answeredDocument {
    std::uint64_t Revision;  // of the state record its servers were taken from
    uiState Document;
    std::string ServersText;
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
    std::shared_ptr<const answeredDocument> last = lastAnsweredDocument();
    uiState document;
    std::uint64_t revision = 0;
    context.store.read([&](const state& s, std::uint64_t now) {
        revision = now;
        document.Authorized = !s.SubscriptionURL.empty();
        // A long list is copied only when it has changed since the last answer: an unchanged record
        // says so at once, and comparing costs far less than copying.
        if (last && (last->Revision == now || *last->Document.Servers == s.Servers))
            document.Servers = last->Document.Servers;
        else
            document.Servers = std::make_shared<const std::vector<server>>(s.Servers);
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
    const bool sameServers = last && last->Document.Servers == document.Servers;
    if (!sameServers || !last->Document.sameBesideServers(document)) {
        std::string servers = sameServers ? last->ServersText : serversText(*document.Servers);
        std::string text = stateDocumentText(document, servers) + "\n";
        last = std::make_shared<const answeredDocument>(
            answeredDocument{revision, std::move(document), std::move(servers), std::move(text)});
        keepAnswered(last);
    }
    writeJSONText(response, std::shared_ptr<const std::string>(last, &last->Text));
}

}  // namespace zarn
