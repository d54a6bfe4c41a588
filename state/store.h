#pragma once
// The persisted record and its store: everything the program remembers between runs.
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
    recordJSON Routing;  // carried through from the file unchanged
    std::optional<std::int64_t> DaysLeft;
    std::string Username;
    std::optional<savedProxy> PrevProxy;
};

// The file's text: two-space indentation, members in field order, no trailing newline.
std::string encodeState(const state& s);
// Tolerant: text that is not a JSON object gives an empty record; a wrong-typed member is left empty.
state decodeState(std::string_view text);

// Eight random bytes as 16 lowercase hexadecimal digits; "0000000000000000" when the source fails.
std::string newDeviceID();

class stateStore {
public:
    explicit stateStore(std::function<std::filesystem::path()> path);

    void loadState();
    void save();
    // The caller holds the state lock (inside `with`).
    void saveLocked();

    // Runs f on the record under the state lock and returns its result.
    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex_);
        return f(record_);
    }

    // Fixed by loadState before any background task exists, so it is read without the lock.
    const std::string& deviceID() const { return deviceID_; }
    // The Russian-services switch; on when never set.
    bool ruDirect();

private:
    std::function<std::filesystem::path()> path_;
    std::mutex mutex_;
    state record_;
    std::string deviceID_;
};

}  // namespace zarn
