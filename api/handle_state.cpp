/*
 * Answers the page's poll with the state document, doing again only the work that a change calls
 * for. It starts from the last answered document, gathers the present facts from the store and
 * then from the interface data, and encodes a new text only if something differs. Kept documents
 * are const and shared, so several connection threads can send the same one.
 */
#include <cstdint>
#include <memory>

#include "api/answers.h"
#include "api/routes.h"
#include "api/state_document.h"

namespace zarn {

void handleState(apiContext& context, const httplib::Request&, httplib::Response& response) {
    context.noteUIAlive();
    std::shared_ptr<const answeredDocument> last = context.answered.last();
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
    // Comparing the pointers is enough, because the store callback took over the last document's
    // own pointer when the lists were equal.
    const bool sameServers = last && last->Document.Servers == document.Servers;
    if (!sameServers || !last->Document.sameBesideServers(document)) {
        // If only Seconds went from 41 to 42, the list's text is taken from the last answer and
        // just the small members are encoded again.
        std::string servers = sameServers ? last->ServersText : serversText(*document.Servers);
        std::string text = stateDocumentText(document, servers) + "\n";
        last = std::make_shared<const answeredDocument>(
            answeredDocument{revision, std::move(document), std::move(servers), std::move(text)});
        context.answered.keep(last);
    }
    // This pointer leads to the text but shares ownership of the whole document, so the text stays
    // alive while it is sent, even if another poll replaces the kept document.
    writeJSONText(response, std::shared_ptr<const std::string>(last, &last->Text));
}

}  // namespace zarn
