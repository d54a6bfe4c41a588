#pragma once
// What the interface lock guards: the busy and notice texts, the sign-in block and the
// routing rules held in memory.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "state/backend_answers.h"

namespace zarn {

// The sign-in block of the state document.
struct loginUI {
    std::string Code;
    std::string QR;  // "data:image/png;base64,…"
    std::int64_t Seconds = 0;

    bool operator==(const loginUI&) const = default;
};

struct interfaceData {
    std::string busy;
    std::string notice;
    std::optional<loginUI> login;
    std::optional<routingAnswer> routing;
};

class interfaceState {
public:
    void setBusy(std::string text);
    void setNotice(std::string text);

    // Runs f under the interface lock. The core lock and the state lock may be taken inside it,
    // never the other way round.
    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex_);
        return f(data_);
    }

private:
    std::mutex mutex_;
    interfaceData data_;
};

}  // namespace zarn
