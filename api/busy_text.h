#pragma once
#include <string>
#include <utility>

#include "api/interface_state.h"

namespace zarn {

// Clears the busy text on every way out, after the answer is written: the page keeps its
// controls disabled until then.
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
