#pragma once
// The current user's system proxy: pointed at the core while connected, the user's own
// settings saved in the state before and given back after.
#include <functional>
#include <mutex>

#include "base/result.h"
#include "platform/registry.h"
#include "state/store.h"

namespace zarn {

inline constexpr const char* kInternetSettingsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// "127.0.0.1:10832"
std::string ownProxyAddress();
// The addresses that bypass the proxy while connected.
extern const std::string kBypassList;

struct healResult {
    bool healed = false;
    status outcome;
};

class systemProxy {
public:
    systemProxy(registry& reg, stateStore& store, std::function<void()> refresh);

    status enableSystemProxy();
    status disableSystemProxy();
    // Gives the user's settings back for good: the program is ending, and a connect that is still
    // under way must not switch the proxy on again after this.
    status disableSystemProxyForExit();
    // At start, before any core runs: removes a proxy an earlier run left pointing at the core.
    healResult healStaleProxy();

private:
    void saveForeignProxy(registryKey& key);
    bool restoreForeignProxy(registryKey& key);
    void refreshProxy() { refresh_(); }

    registry& registry_;
    stateStore& store_;
    std::function<void()> refresh_;
    // A disconnect and the watchdog's drop at the same moment must not interleave their writes.
    std::mutex changeMutex_;
    bool closed_ = false;  // under changeMutex_
};

}  // namespace zarn
