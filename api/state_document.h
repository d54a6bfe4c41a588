#pragma once
// The state document the page polls once a second.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "state/interface_state.h"
#include "state/server.h"

namespace zarn {

struct uiState {
    bool Authorized = false;
    bool Connected = false;
    std::int64_t Seconds = 0;
    std::vector<server> Servers;  // written as null when empty
    std::string Selected;
    std::optional<std::int64_t> DaysLeft;
    bool RuDirect = true;
    std::string Notice;
    std::string Busy;
    std::optional<loginUI> Login;

    bool operator==(const uiState&) const = default;
};

recordJSON toJSON(const uiState& document);

}  // namespace zarn
