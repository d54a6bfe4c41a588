#include "api/connection_slots.h"

#include <algorithm>

namespace zarn {

connectionSlots::connectionSlots(std::size_t cap, std::function<void(nativeSocket)> interrupt,
                                 std::function<bool(nativeSocket)> arrived)
    : cap_(cap), interrupt_(std::move(interrupt)), arrived_(std::move(arrived)) {}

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
    if (draining_ || slots_.size() >= 2 * cap_) return false;
    std::size_t open = std::count_if(slots_.begin(), slots_.end(), [](const slot& s) { return !s.ended; });
    if (open >= cap_) {
        auto before = [](const slot& a, const slot& b) {
            bool aChecked = a.now != phase::unchecked, bChecked = b.now != phase::unchecked;
            return aChecked != bChecked ? !aChecked : a.since < b.since;
        };
        std::vector<slot*> order;
        for (slot& s : slots_)
            if (s.now != phase::handling && !s.ended) order.push_back(&s);
        std::sort(order.begin(), order.end(), [&](const slot* a, const slot* b) { return before(*a, *b); });
        // Asked in turn, so that usually only the first is asked. A sender's arrived bytes are
        // requests it does not wait for answers to.
        auto unwaited = std::find_if(order.begin(), order.end(),
                                     [&](const slot* s) { return s->now == phase::sending || !arrived_(s->connection); });
        slot* first = unwaited != order.end() ? *unwaited : order.empty() ? nullptr : order.front();
        if (!first) return false;
        end(*first);
    }
    slots_.push_back({connection, phase::unchecked, false, ++clock_});
    return true;
}

void connectionSlots::enter(nativeSocket connection, phase next) {
    std::lock_guard lock(mutex_);
    slot* s = find(connection);
    if (!s) return;
    // A checked connection waits for its first request since its admission.
    if (s->now != phase::unchecked || next != phase::waiting) s->since = ++clock_;
    s->now = next;
    if (draining_ && next != phase::handling && !s->ended) end(*s);
}

void connectionSlots::waiting(nativeSocket connection) { enter(connection, phase::waiting); }
void connectionSlots::handling(nativeSocket connection) { enter(connection, phase::handling); }
void connectionSlots::sending(nativeSocket connection) { enter(connection, phase::sending); }

void connectionSlots::release(nativeSocket connection) {
    std::lock_guard lock(mutex_);
    std::erase_if(slots_, [&](const slot& s) { return s.connection == connection; });
    released_.notify_all();
}

void connectionSlots::drain() {
    std::unique_lock lock(mutex_);
    draining_ = true;
    for (slot& s : slots_)
        if (s.now != phase::handling && !s.ended) end(s);
    released_.wait(lock, [this] { return slots_.empty(); });
}

}  // namespace zarn
