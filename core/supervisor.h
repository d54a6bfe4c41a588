#pragma once
// The proxy core's process: started for a server, awaited until its HTTP listener answers,
// watched for its end, stopped on request. At most one core is registered at a time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.h"
#include "base/timings.h"
#include "core/process.h"
#include "state/applog.h"
#include "state/backend_answers.h"
#include "state/interface_state.h"
#include "state/server.h"

namespace zarn {

// Milliseconds on the monotonic clock. The connection clock runs on it: a step of the system
// time (a correction, the user's own change) would otherwise show a negative or leaping duration.
std::int64_t monotonicMillis();

// "127.0.0.1:<port>"
std::string localAddr(int port);

struct coreSettings {
    // The configuration document for a server, with the routing rules held now.
    std::function<result<std::string>(const std::optional<routingAnswer>&, const server&)> buildConfig;
    std::filesystem::path coreFolder;
    std::filesystem::path executable;  // in coreFolder
    std::function<std::filesystem::path()> configPath;
    std::function<std::filesystem::path()> coreLogPath;
    std::function<std::int64_t()> clock = monotonicMillis;
    std::chrono::milliseconds readyLimit = kCoreReadyLimit;
};

// The user's system proxy as the connection switches it (desktop/system_proxy, handed in at
// start-up: this floor cannot reach it).
struct proxySwitch {
    std::function<status()> enable;          // points it at the core
    std::function<status()> disable;         // gives the user's settings back
    std::function<status()> disableForExit;  // the same, and no enable succeeds after it
};

// What a connect did: the core started, and then the system proxy pointed at it.
struct connectResult {
    status started;
    status proxied;  // meaningful only once started
};

// The connection: the core and the system proxy that points at it, changed together. Every
// change goes through the connection lock, held for the whole change (core start or stop and
// the proxy's switch), so that no interleaving of connect, disconnect, a restart for another
// server or rules, the watchdog's drop, the core's own end and shutdown can end with the proxy
// pointing at no core, or a core running unregistered: after each, either a live core runs with
// our proxy, or none does and the user's settings are back. A new kind of change is one more
// method here that takes the lock for its whole work, as these do.
class coreSupervisor {
public:
    coreSupervisor(appLog& log, interfaceState& ui, proxySwitch proxy, coreSettings settings);
    // Waits for the exit watchers still at work: they use this object.
    ~coreSupervisor();

    // Starts a core for the server (stopping any running one) and points the system proxy at
    // it. A core that does not start takes the proxy back with it; a proxy that does not switch
    // stops the core.
    connectResult connect(const std::optional<routingAnswer>& routing, const server& chosen);
    // Gives the user's proxy settings back and stops the core; the proxy's failure, if any.
    status disconnect();
    // Restarts the core with another server or rules, keeping the system proxy, only when one
    // runs: nullopt when none ran. A restart that fails has taken the old core away, so the
    // proxy is given back with it.
    std::optional<status> restartCore(const std::optional<routingAnswer>& routing, const server& chosen);
    // The watchdog's drop of the core it found silent (`core`, from runningCore()): stopped and
    // the proxy given back, unless another core has replaced it meanwhile. Whether it dropped.
    bool dropCore(std::uint64_t core);
    // The program is ending: the proxy given back and the core stopped for good; a change still
    // under way is cut short, and none after this starts a core or switches the proxy on.
    void stopForExit();

    // The core alone, under the same lock, for tests of the process's supervision.
    status startCore(const std::optional<routingAnswer>& routing, const server& chosen);
    void stopCore();

    // True while a started core has not been stopped or ended, its readiness wait included.
    bool coreRunning();
    // Which start the registered core is (each start counts one up); 0 when none is registered.
    std::uint64_t runningCore();
    // Whole seconds since the running core was started; 0 when none runs.
    std::int64_t connectedSeconds();

private:
    status startLocked(const std::optional<routingAnswer>& routing, const server& chosen);
    status waitCoreReady(std::chrono::milliseconds limit);
    void watchProcess(std::shared_ptr<process> watched);
    // Takes the registered process out of the registry, under the core lock.
    std::shared_ptr<process> unregister();

    void stopLocked();
    void giveProxyBack();

    appLog& log_;
    interfaceState& ui_;
    proxySwitch proxy_;
    coreSettings settings_;

    // The connection lock: held for each whole change of the connection (the methods above),
    // never by a reader. The exit watcher takes it only after its core has ended.
    std::mutex connectionMutex_;
    // Set before stopForExit waits for the lock, so a readiness wait under way gives up at once.
    std::atomic<bool> closed_{false};
    std::mutex mutex_;  // the core lock: the current process, its start's number and time, nothing else
    std::shared_ptr<process> current_;
    std::uint64_t currentStart_ = 0;
    std::uint64_t starts_ = 0;
    std::int64_t startMillis_ = 0;

    std::mutex watchersMutex_;
    std::condition_variable watchersDone_;
    int watchers_ = 0;
};

}  // namespace zarn
