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

coreSupervisor::coreSupervisor(appLog& log, interfaceState& ui, std::function<status()> disableProxy,
                               coreSettings settings)
    : log_(log), ui_(ui), disableProxy_(std::move(disableProxy)), settings_(std::move(settings)) {}

coreSupervisor::~coreSupervisor() {
    std::unique_lock lock(watchersMutex_);
    watchersDone_.wait(lock, [this] { return watchers_ == 0; });
}

status coreSupervisor::startCore(const std::optional<routingAnswer>& routing, const server& chosen) {
    std::lock_guard serial(startStopMutex_);
    return startLocked(routing, chosen);
}

std::optional<status> coreSupervisor::restartCore(const std::optional<routingAnswer>& routing, const server& chosen) {
    std::lock_guard serial(startStopMutex_);
    if (!coreRunning()) return std::nullopt;
    return startLocked(routing, chosen);
}

status coreSupervisor::startLocked(const std::optional<routingAnswer>& routing, const server& chosen) {
    if (auto running = unregister()) running->kill();
    if (closed_) return fail("программа закрывается");

    result<std::string> document = settings_.buildConfig(routing, chosen);
    if (!document) return wrap("конфигурация не собралась: ", document.error());
    std::filesystem::path config = settings_.configPath();
    if (status written = writePrivateFile(config, *document); !written)
        return wrap("не записать конфигурацию: ", written.error());
    std::error_code unreadable;
    if (!std::filesystem::exists(std::filesystem::status(settings_.executable, unreadable))) return fail("рядом с программой нет " + pathToUtf8(settings_.executable.filename()));

    auto started = process::startProcess(settings_.executable, config, settings_.coreFolder, settings_.coreLogPath());
    if (!started) return wrap("ядро не запустилось: ", started.error());
    {
        std::lock_guard lock(mutex_);
        current_ = *started;
        startMillis_ = settings_.clock();
    }
    {
        std::lock_guard lock(watchersMutex_);
        ++watchers_;
    }
    std::thread([this, watched = *started] {
        watchProcess(watched);
        std::lock_guard lock(watchersMutex_);
        if (--watchers_ == 0) watchersDone_.notify_all();
    }).detach();

    status ready = waitCoreReady(settings_.readyLimit);
    if (!ready) {
        if (auto running = unregister()) running->kill();
    }
    return ready;
}

void coreSupervisor::stopCore() {
    std::lock_guard serial(startStopMutex_);
    if (auto running = unregister()) running->kill();
}

void coreSupervisor::stopCoreForExit() {
    std::lock_guard serial(startStopMutex_);
    closed_ = true;
    if (auto running = unregister()) running->kill();
}

bool coreSupervisor::coreRunning() {
    std::lock_guard lock(mutex_);
    return current_ != nullptr;
}

std::int64_t coreSupervisor::connectedSeconds() {
    std::lock_guard lock(mutex_);
    if (!current_ || startMillis_ == 0) return 0;
    return (settings_.clock() - startMillis_) / 1000;
}

std::shared_ptr<process> coreSupervisor::unregister() {
    std::lock_guard lock(mutex_);
    startMillis_ = 0;
    return std::exchange(current_, nullptr);
}

status coreSupervisor::waitCoreReady(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!coreRunning()) return fail("ядро закрылось сразу после запуска, подробности в core.log");
        if (tcpConnects(std::string(kLoopback), kHttpProxyPort, 300ms)) return {};
        std::this_thread::sleep_for(150ms);
    }
    return fail("ядро не отозвалось за " + durationText(std::chrono::duration_cast<std::chrono::seconds>(limit)));
}

void coreSupervisor::watchProcess(std::shared_ptr<process> watched) {
    status ended = watched->wait();
    {
        std::lock_guard lock(mutex_);
        // Stopped or replaced: whoever did that reports it.
        if (current_ != watched) return;
        current_ = nullptr;
        startMillis_ = 0;
    }
    log_.logf("ядро завершилось само: %v", ended ? std::string("<nil>") : ended.error().message);
    if (status s = disableProxy_(); !s) log_.logf("прокси не выключился: %v", s.error());
    ui_.setNotice("Соединение разорвано: ядро закрылось");
}

}  // namespace zarn
