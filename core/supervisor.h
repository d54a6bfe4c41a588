#pragma once
// The proxy core's process: started for a server, awaited until its HTTP listener answers,
// watched for its end, stopped on request. At most one core is registered at a time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.h"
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
    std::chrono::milliseconds readyLimit{6000};
};

class coreSupervisor {
public:
    // `disableProxy` switches the system proxy off when the core ends by itself.
    coreSupervisor(appLog& log, interfaceState& ui, std::function<status()> disableProxy, coreSettings settings);
    // Waits for the exit watchers still at work: they use this object.
    ~coreSupervisor();

    // Stops any running core, then starts one for the server and waits until it answers.
    status startCore(const std::optional<routingAnswer>& routing, const server& chosen);
    // Restarts the core with another server or rules, only when one runs: nullopt when none ran.
    // The check and the start are one step, so a disconnect at the same moment leaves no core.
    std::optional<status> restartCore(const std::optional<routingAnswer>& routing, const server& chosen);
    // Stops the registered core, if any, and returns once it has ended.
    void stopCore();
    // Stops the core for good: the program is ending, and a start still under way or yet to come
    // leaves no core behind.
    void stopCoreForExit();

    // True while a started core has not been stopped or ended, its readiness wait included.
    bool coreRunning();
    // Whole seconds since the running core was started; 0 when none runs.
    std::int64_t connectedSeconds();

private:
    status startLocked(const std::optional<routingAnswer>& routing, const server& chosen);
    status waitCoreReady(std::chrono::milliseconds limit);
    void watchProcess(std::shared_ptr<process> watched);
    // Takes the registered process out of the registry, under the core lock.
    std::shared_ptr<process> unregister();

    appLog& log_;
    interfaceState& ui_;
    std::function<status()> disableProxy_;
    coreSettings settings_;

    // Starts and stops are serialised, so that two connects at once never leave a core running
    // unregistered. The exit watcher never takes this lock.
    std::mutex startStopMutex_;
    bool closed_ = false;  // under startStopMutex_
    std::mutex mutex_;  // the core lock: the current process and its start time, nothing else
    std::shared_ptr<process> current_;
    std::int64_t startMillis_ = 0;

    std::mutex watchersMutex_;
    std::condition_variable watchersDone_;
    int watchers_ = 0;
};

}  // namespace zarn
