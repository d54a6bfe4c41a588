#include "api/connection_slots.h"

#include <algorithm>

namespace zarn {

connectionSlots::connectionSlots(std::size_t cap, std::function<void(nativeSocket)> interrupt)
    : cap_(cap), interrupt_(std::move(interrupt)) {}

connectionSlots::slot* connectionSlots::find(nativeSocket connection) {
    auto found = std::find_if(slots_.begin(), slots_.end(), [&](const slot& s) { return s.connection == connection; });
    return found == slots_.end() ? nullptr : &*found;
}

void connectionSlots::end(slot& s) {
    s.ended = true;
    interrupt_(s.connection);
}

bool connectionSlots::admit(nativeSocket connection) {
    std::lock_guard lock(mutex_);
    if (draining_) return false;
    std::size_t open = std::count_if(slots_.begin(), slots_.end(), [](const slot& s) { return !s.ended; });
    if (open >= cap_) {
        slot* oldest = nullptr;
        for (slot& s : slots_)
            if (s.waiting && !s.ended && (!oldest || s.since < oldest->since)) oldest = &s;
        if (!oldest) return false;
        end(*oldest);
    }
    slots_.push_back({connection, true, false, ++clock_});
    return true;
}

void connectionSlots::waiting(nativeSocket connection) {
    std::lock_guard lock(mutex_);
    slot* s = find(connection);
    if (!s) return;
    if (!s->waiting) {  // a new connection waits since its admission
        s->waiting = true;
        s->since = ++clock_;
    }
    if (draining_ && !s->ended) end(*s);
}

void connectionSlots::answering(nativeSocket connection) {
    std::lock_guard lock(mutex_);
    if (slot* s = find(connection)) s->waiting = false;
}

void connectionSlots::release(nativeSocket connection) {
    std::lock_guard lock(mutex_);
    std::erase_if(slots_, [&](const slot& s) { return s.connection == connection; });
    released_.notify_all();
}

void connectionSlots::drain() {
    std::unique_lock lock(mutex_);
    draining_ = true;
    for (slot& s : slots_)
        if (s.waiting && !s.ended) end(s);
    released_.wait(lock, [this] { return slots_.empty(); });
}

}  // namespace zarn
