#pragma once
// The last state document answered. The page asks once a second, and the document seldom changes
// between two asks: it is kept with its text, which is sent again while the document is the same,
// and with the text of its server list, which is most of it and changes less often still (not
// with the connection clock, say). Each program has its own: the revision it is keyed by counts
// from zero in every store.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "api/state_document.h"

namespace zarn {

struct answeredDocument {
    std::uint64_t Revision;  // of the state record its servers were taken from
    uiState Document;
    std::string ServersText;
    std::string Text;
};

class answeredState {
public:
    std::shared_ptr<const answeredDocument> last() {
        std::lock_guard hold(mutex_);
        return last_;
    }
    void keep(std::shared_ptr<const answeredDocument> answered) {
        std::lock_guard hold(mutex_);
        last_ = std::move(answered);
    }

private:
    // Guards only the pointer, and is held just to copy or replace it.
    std::mutex mutex_;
    std::shared_ptr<const answeredDocument> last_;
};

}  // namespace zarn
