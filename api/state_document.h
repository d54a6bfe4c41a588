#pragma once
// The state document the page polls once a second.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"
#include "state/interface_state.h"
#include "state/server.h"

namespace zarn {

// Everything in the document beside the server list. Compared as a whole, member by member, so a
// field added here is compared too: a kept document that differs in it is never sent again.
struct uiFacts {
    bool Authorized = false;
    bool Connected = false;
    std::int64_t Seconds = 0;
    std::string Selected;
    std::optional<std::int64_t> DaysLeft;
    bool RuDirect = true;
    std::string Notice;
    std::string Busy;
    std::optional<loginUI> Login;

    bool operator==(const uiFacts&) const = default;
};

struct uiState : uiFacts {
    // Shared, not copied, between documents that hold the same list; written as null when empty.
    std::shared_ptr<const std::vector<server>> Servers = std::make_shared<const std::vector<server>>();

    // Whether everything but the server list is the same.
    bool sameBesideServers(const uiState& other) const { return static_cast<const uiFacts&>(*this) == other; }
};

orderedJSON toJSON(const uiState& document);

// The server list's part of the document: an array, or null when the list is empty.
std::string serversText(const std::vector<server>& servers);

// The compact JSON text of the document, with the server list's part given as serversText made it:
// the text of toJSON, but the list, which is most of it, is encoded only when it changes.
std::string stateDocumentText(const uiState& document, std::string_view servers);

}  // namespace zarn
