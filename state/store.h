#pragma once
// The persisted record and its store: everything the program remembers between runs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "state/server.h"

namespace zarn {

// The user's own system-proxy settings, saved before the program replaced them.
struct savedProxy {
    bool Enabled = false;
    std::string Server;
    std::string Override;

    bool operator==(const savedProxy&) const = default;
};

struct state {
    std::string DeviceID;
    std::string SubscriptionURL;
    std::string SubscriptionName;
    std::vector<server> Servers;
    // An empty list read from the file is written back as [], one never filled as null.
    bool ServersReadAsList = false;
    std::string SelectedTag;
    std::optional<bool> RuDirect;
    std::int64_t RoutingVersion = 0;
    orderedJSON Routing;  // carried through from the file unchanged
    std::optional<std::int64_t> DaysLeft;
    std::string Username;
    std::optional<savedProxy> PrevProxy;
};

// The file's text: two-space indentation, members in field order, no trailing newline.
std::string encodeState(const state& s);
// Tolerant: a wrong-typed member is left empty, bytes that are not UTF-8 read as U+FFFD; nullopt
// for text that is not a JSON object (nested too deeply included).
std::optional<state> readState(std::string_view text);
// As readState, with an empty record for text that is not a JSON object.
state decodeState(std::string_view text);

// Eight random bytes as 16 lowercase hexadecimal digits; "0000000000000000" when the source fails.
std::string newDeviceID();

class stateStore {
public:
    explicit stateStore(std::function<std::filesystem::path()> path);

    // Reads the file once at start. A file that is there but cannot be read or parsed is kept
    // beside it as "state.json.bad" before a fresh one replaces it: the path it was kept at.
    std::optional<std::filesystem::path> loadState();
    void save();
    // The caller holds the state lock (inside `with`): the record is encoded now and written
    // once the lock is released, so readers never wait for the disk.
    void saveLocked();

    // Runs f on the record under the state lock and returns its result; what f saved is written
    // after the lock is released.
    template <class F>
    auto with(F&& f) {
        savingScope scope(*this);
        return f(record_);
    }

    // Runs f on the record, read only, under the state lock, with the record's revision: a number
    // that changes with every `with`, so a reader that has seen it before knows the record unchanged.
    template <class F>
    auto read(F&& f) {
        std::lock_guard hold(mutex_);
        return f(static_cast<const state&>(record_), revision_);
    }

    // Fixed by loadState before any background task exists, so it is read without the lock.
    const std::string& deviceID() const { return deviceID_; }
    // The Russian-services switch; on when never set.
    bool ruDirect();

    // How long a file that is there but cannot be opened (held by a scanner, say) is tried again.
    static constexpr std::chrono::milliseconds kReadPatience{1000};

private:
    class savingScope {
    public:
        explicit savingScope(stateStore& store) : store_(store), lock_(store.mutex_), saves_(store.saves_) {
            ++store.revision_;
        }
        ~savingScope() {
            bool saved = store_.saves_ != saves_;
            lock_.unlock();
            if (saved) store_.writePending();
        }

    private:
        stateStore& store_;
        std::unique_lock<std::mutex> lock_;
        std::uint64_t saves_;
    };

    // Writes the newest encoded record, if no later writer has taken it.
    void writePending();

    std::function<std::filesystem::path()> path_;
    std::mutex mutex_;  // the state lock
    state record_;
    std::optional<std::string> pending_;  // encoded, not yet written; under the state lock
    std::uint64_t saves_ = 0;             // under the state lock
    std::uint64_t revision_ = 0;          // under the state lock
    // Orders the writes: taken before the pending text, so a later record is never overwritten by
    // an earlier one. Never taken while the state lock is held.
    std::mutex writeMutex_;
    std::string deviceID_;
};

}  // namespace zarn
