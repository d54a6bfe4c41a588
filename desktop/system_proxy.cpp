#include "desktop/system_proxy.h"

#include "base/constants.h"
#include "base/format.h"

namespace zarn {

std::string ownProxyAddress() { return format("%s:%d", kLoopback, kHttpProxyPort); }

const std::string kBypassList =
    "<local>;localhost;127.*;10.*;192.168.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;"
    "172.23.*;172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*";

namespace {

bool readsAsOne(registryKey& key) { return key.readNumber("ProxyEnable") == 1u; }

}  // namespace

systemProxy::systemProxy(registry& reg, stateStore& store, std::function<void()> refresh)
    : registry_(reg), store_(store), refresh_(std::move(refresh)) {}

status systemProxy::enableSystemProxy() {
    std::lock_guard lock(changeMutex_);
    if (closed_) return fail("программа закрывается");
    auto key = registry_.openUserKey(kInternetSettingsKey);
    if (!key) return std::unexpected(key.error());
    saveForeignProxy(**key);
    // A failed write stops here: what was written stays, and the saved record with it.
    if (status s = (*key)->writeString("ProxyServer", ownProxyAddress()); !s) return s;
    if (status s = (*key)->writeString("ProxyOverride", kBypassList); !s) return s;
    if (status s = (*key)->writeDword("ProxyEnable", 1); !s) return s;
    refreshProxy();
    return {};
}

status systemProxy::disableSystemProxyForExit() {
    {
        std::lock_guard lock(changeMutex_);
        closed_ = true;
    }
    return disableSystemProxy();
}

status systemProxy::disableSystemProxy() {
    std::lock_guard lock(changeMutex_);
    auto key = registry_.openUserKey(kInternetSettingsKey);
    if (!key) return std::unexpected(key.error());
    std::optional<std::string> server = (*key)->readString("ProxyServer");
    bool foreign = server && *server != ownProxyAddress();
    // Another proxy is in force: it stays, and so does the saved record.
    if (foreign && readsAsOne(**key)) return {};
    if (!restoreForeignProxy(**key))
        if (status s = (*key)->writeDword("ProxyEnable", 0); !s) return s;
    refreshProxy();
    return {};
}

healResult systemProxy::healStaleProxy() {
    std::lock_guard lock(changeMutex_);
    auto key = registry_.openUserKey(kInternetSettingsKey);
    if (!key) return {false, std::unexpected(key.error())};
    if (!readsAsOne(**key) || (*key)->readString("ProxyServer") != ownProxyAddress()) return {false, {}};
    if (!restoreForeignProxy(**key))
        if (status s = (*key)->writeDword("ProxyEnable", 0); !s) return {false, s};
    refreshProxy();
    return {true, {}};
}

void systemProxy::saveForeignProxy(registryKey& key) {
    std::optional<std::string> server = key.readString("ProxyServer");
    // The registry already holds our own settings (connected, or left by a crash): the record
    // saved then is still the user's.
    if (server == ownProxyAddress()) return;
    savedProxy saved{readsAsOne(key), server.value_or(""), key.readString("ProxyOverride").value_or("")};
    store_.with([&](state& s) {
        s.PrevProxy = saved;
        store_.saveLocked();
    });
}

bool systemProxy::restoreForeignProxy(registryKey& key) {
    // Used up whatever follows, and persisted at once, so it is applied at most once.
    std::optional<savedProxy> saved = store_.with([&](state& s) {
        std::optional<savedProxy> taken = std::exchange(s.PrevProxy, std::nullopt);
        store_.saveLocked();
        return taken;
    });
    if (!saved || !saved->Enabled || saved->Server.empty()) return false;
    (void)key.writeString("ProxyServer", saved->Server);
    if (!saved->Override.empty()) (void)key.writeString("ProxyOverride", saved->Override);
    return bool(key.writeDword("ProxyEnable", 1));
}

}  // namespace zarn
