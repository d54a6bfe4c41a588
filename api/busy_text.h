#pragma once
#include <string>

#include "state/interface_state.h"

namespace zarn {

// Sets the busy text for a long action and clears it on every way out of the handler: the page
// keeps its controls disabled until then.
class busyText {
public:
    busyText(interfaceState& ui, std::string text) : ui_(ui) { ui_.setBusy(std::move(text)); }
    ~busyText() { ui_.setBusy(""); }
    busyText(const busyText&) = delete;
    busyText& operator=(const busyText&) = delete;

private:
    interfaceState& ui_;
};

}  // namespace zarn
