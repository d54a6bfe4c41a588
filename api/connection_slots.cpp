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
        // Stuck senders first, then connections that have never sent a request (a burst's),
        // then idle ones that have (the page's kept-alive one); the longest waiting first in each.
        auto rank = [](const slot& s) { return s.now == phase::sending ? 0 : s.served ? 2 : 1; };
        auto before = [&](const slot& a, const slot& b) {
            return rank(a) != rank(b) ? rank(a) < rank(b) : a.since < b.since;
        };
        std::vector<slot*> order;
        for (slot& s : slots_)
            if (s.now != phase::handling && !s.ended) order.push_back(&s);
        std::sort(order.begin(), order.end(), [&](const slot* a, const slot* b) { return before(*a, *b); });
        // Asked in turn, so that usually only the first is asked. A sender's arrived bytes are
        // requests it does not wait for answers to.
        auto unwaited = std::find_if(order.begin(), order.end(),
                                     [&](const slot* s) {
                                         return s->now == phase::sending ||
                                                (s->now != phase::reading && !arrived_(s->connection));
                                     });
        slot* first = unwaited != order.end() ? *unwaited : order.empty() ? nullptr : order.front();
        if (!first) return false;
        end(*first);
    }
    slots_.push_back({connection, phase::unchecked, false, false, ++clock_});
    return true;
}

void connectionSlots::enter(nativeSocket connection, phase next) {
    std::lock_guard lock(mutex_);
    slot* s = find(connection);
    if (!s) return;
    // A checked connection waits for its first request since its admission; a request that
    // begins to arrive keeps the time its wait began.
    if ((s->now != phase::unchecked || next != phase::waiting) && next != phase::reading) s->since = ++clock_;
    s->now = next;
    s->served = s->served || next == phase::handling;
    if (draining_ && next != phase::handling && !s->ended) end(*s);
}

void connectionSlots::waiting(nativeSocket connection) { enter(connection, phase::waiting); }
void connectionSlots::reading(nativeSocket connection) { enter(connection, phase::reading); }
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
