#pragma once
// The interface's open connections, at most a fixed number. A process of our own user that opens
// connections and sends nothing, drips a request or never reads its answers must not keep the
// page's polls out: at the cap, a connection that waits (for its owner's check, for a request of
// its own, or for its peer to take its answer) is ended to make room. One stuck sending gives way
// first, then one that has never sent a request (another user's, or a burst's), then an idle one
// that has (the page's kept-alive one), the longest waiting first in each; one whose request has
// arrived, or is being read (the page's, just connected in the middle of a burst of hundreds),
// gives way only when no other can. One that is handling a request is never ended; when all of them are, the newcomer
// is refused.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/connection_socket.h"

namespace zarn {

class connectionSlots {
public:
    // `interrupt` ends a connection both ways, so that the thread serving it returns; it is
    // called under the slots' lock, so the connection cannot be closed, and its handle reused,
    // meanwhile.
    // `arrived` tells, without waiting, whether the peer has sent what is still to be read.
    connectionSlots(std::size_t cap, std::function<void(nativeSocket)> interrupt,
                    std::function<bool(nativeSocket)> arrived);

    // A slot for a new connection, whose owner is still to be checked; false when every slot is
    // held by a connection handling a request, or when ended connections whose threads have not
    // yet left hold as many again: threads stay bounded even where ending one is slow to reach it.
    bool admit(nativeSocket connection);
    // The connection waits for its next request from now on, reads one, handles one, or sends
    // its answer.
    void waiting(nativeSocket connection);
    void reading(nativeSocket connection);  // a request has begun to arrive
    void handling(nativeSocket connection);
    void sending(nativeSocket connection);
    // Its thread is done with it; the handle is closed after this.
    void release(nativeSocket connection);

    // At the end of serving: ends every connection that is not handling a request now, and each
    // one that is as soon as it is done; returns when all have been released.
    void drain();

private:
    enum class phase { unchecked, waiting, reading, handling, sending };
    struct slot {
        nativeSocket connection;
        phase now;
        bool ended;           // interrupted: leaves as soon as its thread notices
        bool served;          // has sent a request
        std::uint64_t since;  // when it began to wait, in admissions and phases counted
    };
    slot* find(nativeSocket connection);
    void end(slot& s);
    void enter(nativeSocket connection, phase next);

    const std::size_t cap_;
    const std::function<void(nativeSocket)> interrupt_;
    const std::function<bool(nativeSocket)> arrived_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::vector<slot> slots_;
    std::uint64_t clock_ = 0;
    bool draining_ = false;
};

}  // namespace zarn
