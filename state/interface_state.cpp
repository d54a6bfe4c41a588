/*
 * Sets the two texts under the mutex `with` holds, so never call these inside it.
 */
#include "state/interface_state.h"

namespace zarn {

void interfaceState::setBusy(std::string text) {
    std::lock_guard lock(mutex_);
    data_.busy = std::move(text);
}

void interfaceState::setNotice(std::string text) {
    std::lock_guard lock(mutex_);
    data_.notice = std::move(text);
}

}  // namespace zarn
