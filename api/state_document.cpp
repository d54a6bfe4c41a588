/*
 * Turns the page's state into JSON, as a value or as text. Both ways build the members in one
 * function, so names and order agree. The text way encodes the document with null for the list and
 * then puts the ready list text in that place.
 */
#include "api/state_document.h"

#include "base/constants.h"

namespace zarn {

namespace {

orderedJSON serversJSON(const std::vector<server>& servers) {
    // The first push_back turns null into an array, so an empty list stays null.
    orderedJSON list = nullptr;
    for (const server& each : servers) list.push_back(toJSON(each));
    return list;
}

orderedJSON documentJSON(const uiState& document, orderedJSON servers) {
    orderedJSON login = nullptr;
    if (document.Login)
        login = {{"code", document.Login->Code}, {"qr", document.Login->QR}, {"seconds", document.Login->Seconds}};
    return {
        {"authorized", document.Authorized},
        {"connected", document.Connected},
        {"seconds", document.Seconds},
        {"servers", std::move(servers)},
        {"selected", document.Selected},
        {"days_left", document.DaysLeft ? orderedJSON(*document.DaysLeft) : orderedJSON(nullptr)},
        {"ru_direct", document.RuDirect},
        {"version", kVersion},
        {"brand", kBrand},
        {"notice", document.Notice},
        {"busy", document.Busy},
        {"login", std::move(login)},
        {"proxy_ports", {kSocksPort, kHttpProxyPort}},
    };
}

}  // namespace

// The list pointer is followed unchecked, so Servers must not be a null pointer; by default it
// holds an empty list.
orderedJSON toJSON(const uiState& document) { return documentJSON(document, serversJSON(*document.Servers)); }

std::string serversText(const std::vector<server>& servers) { return jsonText(serversJSON(servers)); }

std::string stateDocumentText(const uiState& document, std::string_view servers) {
    // The members before the list are a flag, a flag and a number, so the first "servers":null is
    // the list's place.
    constexpr std::string_view place = R"("servers":null)";
    std::string rest = jsonText(documentJSON(document, nullptr));
    // Steps over the key to the word null, whose 4 letters are replaced. If the 14-character place
    // is found at 49, then at is 49 + 14 - 4 = 59, and the rest goes on from 63.
    const std::size_t at = rest.find(place) + place.size() - 4;
    std::string text;
    text.reserve(rest.size() + servers.size());
    text.append(rest, 0, at).append(servers).append(rest, at + 4);
    return text;
}

}  // namespace zarn
