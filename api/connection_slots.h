#pragma once
// The interface's open connections, at most a fixed number. A process of our own user that opens
// connections and sends nothing, or drips a request, must not keep the page's polls out: at the
// cap, the connection that has waited longest for a request of its own is ended to make room.
// One that is answering a request is never ended; when all of them are, the newcomer is refused.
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
    connectionSlots(std::size_t cap, std::function<void(nativeSocket)> interrupt);

    // A slot for a new connection, which counts as waiting for its first request; false when
    // every slot is held by a connection being answered.
    bool admit(nativeSocket connection);
    // The connection waits for its next request from now on, or is answering one.
    void waiting(nativeSocket connection);
    void answering(nativeSocket connection);
    // Its thread is done with it; the handle is closed after this.
    void release(nativeSocket connection);

    // At the end of serving: ends every waiting connection now, and each one still answering as
    // soon as it waits again; returns when all have been released.
    void drain();

private:
    struct slot {
        nativeSocket connection;
        bool waiting;
        bool ended;           // interrupted: leaves as soon as its thread notices
        std::uint64_t since;  // when it began to wait, in admissions and waits counted
    };
    slot* find(nativeSocket connection);
    void end(slot& s);

    const std::size_t cap_;
    const std::function<void(nativeSocket)> interrupt_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::vector<slot> slots_;
    std::uint64_t clock_ = 0;
    bool draining_ = false;
};

}  // namespace zarn
