/*
 * Times TCP connections to many targets from one calling thread under one deadline. Literal
 * addresses start connecting at once, while host names go to detached threads that put their
 * results in a shared lookups object. The main loop alternates between awaitSome(), which waits
 * for sockets or a wake byte, and takeLookups(), which turns found addresses into attempts. Each
 * probe tries its addresses one after another through advance() until one connects or none is
 * left. The probes themselves belong to the calling thread; what the threads share sits in
 * lookups, behind its mutex.
 */
#include "platform/tcp_probe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/tcp_connect.h"

namespace zarn {

namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// How often the wait looks for finished lookups when no wake socket could be made.
constexpr auto kLookupGlance = 10ms;

// Owns the result of one getaddrinfo call. A failed lookup is an empty list, which callers treat
// like a name without addresses.
class addressList {
public:
    addressList(const std::string& host, int flags) {
        addrinfo hints{};
        // Without a socket type the resolver may list the same address once per type, and each
        // would be tried again.
        hints.ai_socktype = SOCK_STREAM;
        // The service "0" is just a number to parse; withPort() fills in the real port later. With
        // AI_NUMERICHOST in flags the call accepts literals alone and does not go out to look up a
        // name.
        hints.ai_flags = flags | AI_NUMERICSERV;
        if (::getaddrinfo(host.c_str(), "0", &hints, &list_) != 0) list_ = nullptr;
    }
    ~addressList() {
        if (list_) ::freeaddrinfo(list_);
    }
    // A copy would free the same list a second time.
    addressList(const addressList&) = delete;
    addressList& operator=(const addressList&) = delete;

    std::vector<socketEndpoint> endpoints() const {
        std::vector<socketEndpoint> all;
        for (const addrinfo* each = list_; each; each = each->ai_next) {
            // withPort() knows these two address layouts and no others; both fit in
            // sockaddr_storage. The resolver's order is kept, and it is the order of the attempts.
            if (each->ai_family != AF_INET && each->ai_family != AF_INET6) continue;
            socketEndpoint e;
            std::memcpy(&e.Address, each->ai_addr, each->ai_addrlen);
            e.Size = static_cast<socketLength>(each->ai_addrlen);
            e.Family = each->ai_family;
            all.push_back(e);
        }
        return all;
    }

private:
    addrinfo* list_ = nullptr;
};

// Works on its own copy, because one lookup can serve several targets: the same host on ports 80
// and 443 needs two differing lists.
std::vector<socketEndpoint> withPort(std::vector<socketEndpoint> endpoints, int port) {
    for (socketEndpoint& e : endpoints) {
        // The narrowing loses nothing, since run() has already turned away ports outside 1 to
        // 65535.
        const auto network = htons(static_cast<std::uint16_t>(port));
        if (e.Family == AF_INET) reinterpret_cast<sockaddr_in*>(&e.Address)->sin_port = network;
        else reinterpret_cast<sockaddr_in6*>(&e.Address)->sin6_port = network;
    }
    return endpoints;
}

// The names being looked up, shared with the lookup threads, which may outlive the probe run: a
// lookup has no time limit of its own. Results that come after the run has ended are dropped.
struct lookups {
    // Guards Waiting, Found, Outstanding and Ended. Wake and CanWake are set before the first
    // thread starts and do not change afterwards.
    std::mutex Lock;
    std::vector<std::string> Waiting;  // not yet taken by a thread
    std::vector<std::pair<std::string, std::vector<socketEndpoint>>> Found;
    // Drops when takeLookups() collects results, not when a thread stores them, so a result nobody
    // has collected yet still keeps the run going.
    std::size_t Outstanding = 0;  // names not yet in Found
    bool Ended = false;
    systemSocket Wake = kNoSocket;
    bool CanWake = false;

    // Takes names until none is left or the run has ended.
    static void work(const std::shared_ptr<lookups>& shared) {
        for (;;) {
            std::string name;
            {
                std::lock_guard hold(shared->Lock);
                if (shared->Ended || shared->Waiting.empty()) return;
                name = std::move(shared->Waiting.back());
                shared->Waiting.pop_back();
            }
            // Looked up with the lock released: this can block for long, and the other threads and
            // the calling thread need the lock meanwhile.
            std::vector<socketEndpoint> found = addressList(name, 0).endpoints();
            std::lock_guard hold(shared->Lock);
            if (shared->Ended) return;
            shared->Found.emplace_back(std::move(name), std::move(found));
            // Sent with the lock still held. The run closes the wake socket under the same lock
            // after setting Ended, so a late thread cannot write to a closed or reused handle.
            if (shared->CanWake) sendWake(shared->Wake);
        }
    }
};

// Progress of one target. Socket counts just while Pending is set. A probe that is neither Pending
// nor Finished is waiting for its name, and one that is Finished without Took never connected.
struct probe {
    std::vector<socketEndpoint> Endpoints;
    std::size_t Next = 0;
    systemSocket Socket = kNoSocket;
    bool Pending = false;
    bool Finished = false;
    std::optional<std::chrono::microseconds> Took;
};

class probeRun {
public:
    // The limit runs from construction, so lookups and connection attempts spend the same
    // allowance.
    probeRun(std::span<const tcpTarget> targets, std::chrono::milliseconds limit)
        : targets_(targets), started_(clock::now()), deadline_(started_ + limit), probes_(targets.size()) {}

    // Closes the attempts still open at the deadline, then tells the lookup threads to stop. It
    // does not wait for them: they hold their own reference to the shared state.
    ~probeRun() {
        for (probe& p : probes_)
            if (p.Pending) closeSocket(p.Socket);
        if (!shared_) return;
        std::lock_guard hold(shared_->Lock);
        shared_->Ended = true;
        if (shared_->CanWake) closeSocket(shared_->Wake);
    }
    probeRun(const probeRun&) = delete;
    probeRun& operator=(const probeRun&) = delete;

    std::vector<std::optional<std::chrono::microseconds>> run() {
        std::unordered_map<std::string, std::vector<std::size_t>> byName;
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            const tcpTarget& t = targets_[i];
            if (t.Port < 1 || t.Port > 65535) {
                // Finished with Took empty, which becomes nullopt in the result.
                probes_[i].Finished = true;
            } else if (std::vector<socketEndpoint> literal = addressList(t.Host, AI_NUMERICHOST).endpoints();
                       !literal.empty()) {
                probes_[i].Endpoints = withPort(std::move(literal), t.Port);
                advance(probes_[i]);
            } else {
                // Targets with the same host share one entry and so one lookup.
                byName[t.Host].push_back(i);
            }
        }
        if (!byName.empty()) lookUp(byName);
        // Ends at the deadline, when no probe has work left, or when nothing remains to wait for;
        // whatever has no time by then reports nullopt.
        while (clock::now() < deadline_ && !allFinished()) {
            if (!awaitSome()) break;
            takeLookups(byName);
        }
        std::vector<std::optional<std::chrono::microseconds>> times;
        times.reserve(probes_.size());
        for (const probe& p : probes_) times.push_back(p.Took);
        return times;
    }

private:
    // Starts attempts on the probe's next addresses until one is under way or has connected.
    void advance(probe& p) {
        // An attempt that fails at once sets neither flag, so the loop moves on. With two
        // addresses, the first refused at once and the second pending, it stops with Next at 2; if
        // the second fails later, the next call finds Next equal to the size and finishes. An
        // empty list finishes straight away.
        while (!p.Finished && !p.Pending) {
            if (p.Next == p.Endpoints.size()) {
                p.Finished = true;
                break;
            }
            connectAttempt attempt = startConnecting(p.Endpoints[p.Next++]);
            if (attempt.State == connectState::connected) connected(p);
            if (attempt.State == connectState::pending) {
                p.Pending = true;
                p.Socket = attempt.Socket;
            }
        }
    }

    void connected(probe& p) {
        // Counted from the start of the run, so it includes the name lookup and any addresses that
        // failed before this one.
        p.Took = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - started_);
        p.Finished = true;
    }

    void lookUp(const std::unordered_map<std::string, std::vector<std::size_t>>& byName) {
        shared_ = std::make_shared<lookups>();
        // Must be ready before the threads start, as they read it without taking the lock.
        shared_->Wake = openWakeSocket();
        shared_->CanWake = shared_->Wake != kNoSocket;
        for (const auto& [name, _] : byName) shared_->Waiting.push_back(name);
        shared_->Outstanding = byName.size();
        // A thread per name, all at once; when the system has no more to give, the threads there are
        // take the names that are left one after another.
        std::size_t threads = 0;
        for (; threads < byName.size(); ++threads) {
            try {
                // The thread keeps its own shared_ptr, so the state survives this object if the
                // lookup returns late.
                std::thread([shared = shared_] { lookups::work(shared); }).detach();
            } catch (const std::system_error&) {
                break;
            }
        }
        // Otherwise the run would wait until the deadline for results that no thread will deliver.
        if (threads == 0) shared_->Outstanding = 0;  // no lookup at all: those names never connect
    }

    void takeLookups(const std::unordered_map<std::string, std::vector<std::size_t>>& byName) {
        if (!shared_) return;
        std::vector<std::pair<std::string, std::vector<socketEndpoint>>> found;
        {
            std::lock_guard hold(shared_->Lock);
            // Swapped out so that the attempts below start with the lock released.
            found.swap(shared_->Found);
            shared_->Outstanding -= found.size();
        }
        for (const auto& [name, endpoints] : found)
            for (std::size_t i : byName.at(name)) {
                probes_[i].Endpoints = withPort(endpoints, targets_[i].Port);
                advance(probes_[i]);
            }
    }

    bool lookupsOutstanding() {
        if (!shared_) return false;
        std::lock_guard hold(shared_->Lock);
        return shared_->Outstanding > 0;
    }

    bool allFinished() const {
        return std::all_of(probes_.begin(), probes_.end(), [](const probe& p) { return p.Finished; });
    }

    // One wait for the pending attempts and the lookups; false when there is nothing to wait for.
    bool awaitSome() {
        std::vector<std::size_t> pending;
        std::vector<systemSocket> sockets;
        for (std::size_t i = 0; i < probes_.size(); ++i)
            if (probes_[i].Pending) {
                pending.push_back(i);
                sockets.push_back(probes_[i].Socket);
            }
        const bool lookingUp = lookupsOutstanding();
        if (sockets.empty() && !lookingUp) return false;
        // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and make the loop
        // spin until the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - clock::now());
        const bool canWake = lookingUp && shared_->CanWake;
        // No wake byte can arrive, so the wait is cut short to check for results again.
        if (lookingUp && !canWake) left = std::min<std::chrono::milliseconds>(left, kLookupGlance);
        // awaitConnections needs at least one socket, and here there is none.
        if (sockets.empty() && !canWake) {
            std::this_thread::sleep_for(left);
            return true;
        }
        bool woken = false;
        std::vector<connectState> states =
            awaitConnections(sockets, canWake ? shared_->Wake : kNoSocket, left, woken);
        // Unread bytes would leave the socket readable and end the next wait at once. They are
        // taken before run() collects results, so a byte sent later still wakes the following
        // wait.
        if (woken) takeWake(shared_->Wake);
        for (std::size_t k = 0; k < pending.size(); ++k) {
            probe& p = probes_[pending[k]];
            if (states[k] == connectState::pending) continue;
            // awaitConnections has closed this socket already; clearing the flag keeps the
            // destructor from closing it again.
            p.Pending = false;
            if (states[k] == connectState::connected) connected(p);
            else advance(p);
        }
        return true;
    }

    std::span<const tcpTarget> targets_;
    clock::time_point started_;
    clock::time_point deadline_;
    std::vector<probe> probes_;
    std::shared_ptr<lookups> shared_;
};

}  // namespace

std::vector<std::optional<std::chrono::microseconds>> tcpConnectTimes(std::span<const tcpTarget> targets,
                                                                      std::chrono::milliseconds limit) {
    prepareSockets();
    // The temporary is destroyed as this returns, which closes unfinished attempts and ends the
    // lookups.
    return probeRun(targets, limit).run();
}

bool tcpConnects(const std::string& host, int port, std::chrono::milliseconds limit) {
    const tcpTarget target{host, port};
    return tcpConnectTimes(std::span(&target, 1), limit).front().has_value();
}

}  // namespace zarn
