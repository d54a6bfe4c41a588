/*
 * Ties the life of the core process to the system proxy. Changes hold connectionMutex_ from start
 * to finish and use the helpers below; the record of the current process sits under mutex_, held
 * only briefly, so readers never wait for a whole start. A start registers the process, gives it a
 * detached watcher and then polls its port. Whichever clears current_ first, a stop or the
 * watcher, decides who reports the end. Where both locks are needed, connectionMutex_ is taken
 * first.
 */
#include "core/supervisor.h"

#include <thread>

#include "base/constants.h"
#include "base/format.h"
#include "base/paths.h"
#include "platform/files.h"
#include "platform/tcp_probe.h"

namespace zarn {

using namespace std::chrono_literals;

std::int64_t monotonicMillis() {
    using namespace std::chrono;
    // Plus one: 0 stands for no start time.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

std::string localAddr(int port) { return format("%s:%d", kLoopback, port); }

coreSupervisor::coreSupervisor(appLog& log, interfaceState& ui, proxySwitch proxy, coreSettings settings)
    : log_(log), ui_(ui), proxy_(std::move(proxy)), settings_(std::move(settings)) {}

coreSupervisor::~coreSupervisor() {
    // Watchers are detached and cannot be joined, so their count is awaited instead. Nothing is
    // stopped here: with a core still running, this blocks until it ends.
    std::unique_lock lock(watchersMutex_);
    watchersDone_.wait(lock, [this] { return watchers_ == 0; });
}

connectResult coreSupervisor::connect(const std::optional<routingAnswer>& routing, const server& chosen) {
    std::lock_guard connection(connectionMutex_);
    connectResult outcome{.started = startLocked(routing, chosen), .proxied = {}};
    if (!outcome.started) {
        // The core that ran before, if any, is gone too: the proxy must not point at nothing.
        giveProxyBack();
        return outcome;
    }
    // startLocked has already seen the port answer, so the system is not pointed at a core that is
    // still loading.
    outcome.proxied = proxy_.enable();
    if (!outcome.proxied) {
        stopLocked();
        giveProxyBack();
    }
    return outcome;
}

status coreSupervisor::disconnect() {
    std::lock_guard connection(connectionMutex_);
    // The proxy first: it never points at a core that is already gone.
    status given = proxy_.disable();
    stopLocked();
    return given;
}

std::optional<status> coreSupervisor::restartCore(const std::optional<routingAnswer>& routing, const server& chosen) {
    std::lock_guard connection(connectionMutex_);
    if (!coreRunning()) return std::nullopt;
    status restarted = startLocked(routing, chosen);
    if (!restarted) giveProxyBack();
    return restarted;
}

bool coreSupervisor::dropCore(std::uint64_t core) {
    std::lock_guard connection(connectionMutex_);
    // Zero means no core, and without the first test it would match an empty registry. If start 3
    // was found silent but start 4 runs by now, nothing is dropped.
    if (core == 0 || runningCore() != core) return false;
    giveProxyBack();
    stopLocked();
    return true;
}

void coreSupervisor::stopForExit() {
    closed_ = true;
    std::lock_guard connection(connectionMutex_);
    if (status s = proxy_.disableForExit(); !s) log_.logf("прокси не выключился: %v", s.error());
    stopLocked();
}

status coreSupervisor::startCore(const std::optional<routingAnswer>& routing, const server& chosen) {
    std::lock_guard connection(connectionMutex_);
    return startLocked(routing, chosen);
}

void coreSupervisor::stopCore() {
    std::lock_guard connection(connectionMutex_);
    stopLocked();
}

void coreSupervisor::stopLocked() {
    // Unregistering comes before the kill, so the watcher that wakes up finds its process gone
    // from current_ and does not report a broken connection. kill() returns only after the process
    // has ended.
    if (auto running = unregister()) running->kill();
}

void coreSupervisor::giveProxyBack() {
    if (status s = proxy_.disable(); !s) log_.logf("прокси не выключился: %v", s.error());
}

// The caller holds connectionMutex_, which is not recursive, so the public changes must not be
// called from here. The old core goes first: after any failure none is registered.
status coreSupervisor::startLocked(const std::optional<routingAnswer>& routing, const server& chosen) {
    stopLocked();
    if (closed_) return fail("программа закрывается");

    result<std::string> document = settings_.buildConfig(routing, chosen);
    if (!document) return wrap("конфигурация не собралась: ", document.error());
    std::filesystem::path config = settings_.configPath();
    if (status written = writePrivateFile(config, *document); !written)
        return wrap("не записать конфигурацию: ", written.error());
    std::error_code unreadable;
    if (!std::filesystem::exists(std::filesystem::status(settings_.executable, unreadable))) return fail("рядом с программой нет " + pathToUtf8(settings_.executable.filename()));

    // Asked again because the exit may have begun while the file was being written; from here on
    // the readiness wait notices it.
    if (closed_) return fail("программа закрывается");
    auto started = process::startProcess(settings_.executable, config, settings_.coreFolder, settings_.coreLogPath());
    if (!started) return wrap("ядро не запустилось: ", started.error());
    {
        std::lock_guard lock(mutex_);
        current_ = *started;
        // Numbers begin at 1 and are not reused after a stop, which keeps 0 free for "none".
        currentStart_ = ++starts_;
        startMillis_ = settings_.clock();
    }
    {
        // Counted before the thread exists, otherwise the destructor could see zero and return
        // while a watcher is about to use this object.
        std::lock_guard lock(watchersMutex_);
        ++watchers_;
    }
    std::thread([this, watched = *started] {
        watchProcess(watched);
        std::lock_guard lock(watchersMutex_);
        // Notified with the lock held, so the destructor cannot finish and destroy the condition
        // variable during the call.
        if (--watchers_ == 0) watchersDone_.notify_all();
    }).detach();

    status ready = waitCoreReady(settings_.readyLimit);
    if (!ready) stopLocked();
    return ready;
}

bool coreSupervisor::coreRunning() {
    std::lock_guard lock(mutex_);
    return current_ != nullptr;
}

std::uint64_t coreSupervisor::runningCore() {
    std::lock_guard lock(mutex_);
    return current_ ? currentStart_ : 0;
}

std::int64_t coreSupervisor::connectedSeconds() {
    std::lock_guard lock(mutex_);
    if (!current_ || startMillis_ == 0) return 0;
    // Integer division drops the part second: 1999 ms shows as 1.
    return (settings_.clock() - startMillis_) / 1000;
}

std::shared_ptr<process> coreSupervisor::unregister() {
    std::lock_guard lock(mutex_);
    startMillis_ = 0;
    currentStart_ = 0;
    // Only one caller receives the process; a later one gets nullptr and has nothing to kill.
    return std::exchange(current_, nullptr);
}

status coreSupervisor::waitCoreReady(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (closed_) return fail("программа закрывается");
        // The watcher clears current_ when the process ends, so an early crash is reported without
        // using up the whole limit.
        if (!coreRunning()) return fail("ядро закрылось сразу после запуска, подробности в core.log");
        if (tcpConnects(std::string(kLoopback), kHttpProxyPort, kCoreReadyConnectLimit)) return {};
        std::this_thread::sleep_for(kCoreReadyPoll);
    }
    return fail("ядро не отозвалось за " + durationText(std::chrono::duration_cast<std::chrono::seconds>(limit)));
}

void coreSupervisor::watchProcess(std::shared_ptr<process> watched) {
    // No lock is held during this wait, which lasts as long as the core does. The mutex_ block
    // below closes before connectionMutex_ is taken, since changes lock the two in the opposite
    // order and could deadlock with this thread.
    status ended = watched->wait();
    {
        std::lock_guard lock(mutex_);
        // Stopped or replaced: whoever did that reports it.
        if (current_ != watched) return;
        current_ = nullptr;
        currentStart_ = 0;
        startMillis_ = 0;
    }
    log_.logf("ядро завершилось само: %v", ended ? std::string("<nil>") : ended.error().message);
    // After a change under way: a connect that started a new core meanwhile has pointed the
    // proxy at it, and that stays; otherwise the proxy points at nothing and is given back. The
    // notice comes last, so the page that shows it finds the proxy off.
    std::lock_guard connection(connectionMutex_);
    if (coreRunning()) return;
    giveProxyBack();
    ui_.setNotice("Соединение разорвано: ядро закрылось");
}

}  // namespace zarn
