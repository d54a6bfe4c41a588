#include "support/in_process.h"

#include <gtest/gtest.h>

#include "api/page_files.h"
#include "api/routes.h"
#include "platform/registry_file.h"

namespace zarn::testing {

using namespace std::chrono_literals;

inProcess::inProcess(inProcessOptions options) {
    store.loadState();
    reg = fileRegistry(box / "registry.json");
    proxy = std::make_unique<systemProxy>(*reg, store, [] {});
    std::filesystem::create_directories(box / "core");
    if (!options.buildConfig)
        options.buildConfig = [](const std::optional<routingAnswer>&, const server&) -> result<std::string> { return "{}"; };
    core = std::make_unique<coreSupervisor>(log, ui, switchOf(*proxy),
                                            coreSettings{
                                                .buildConfig = options.buildConfig,
                                                .coreFolder = box / "core",
                                                .executable = box / "core" / "xray.exe",
                                                .configPath = [this] { return box / "config.json"; },
                                                .coreLogPath = [this] { return box / "core.log"; },
                                                .readyLimit = options.readyLimit,
                                            });
    life = std::make_unique<lifecycle>(log, lifecycle::hooks{.exitProcess = [](int) {}, .sleep = [](auto) {}});
    http = newHttpClient();
    backend = std::make_unique<backendClient>(options.backendURL, *http, store.deviceID());
    refresh = std::make_unique<subscriptionRefresh>(store, ui, log, *backend, *http, [](auto) {});
    login = std::make_unique<signIn>(ui, log, *backend, *refresh,
                                     signIn::settings{
                                         .qrImage = [](std::string_view code) -> result<std::string> {
                                             return "data:image/png;base64," + std::string(code);
                                         },
                                         .pause = [pause = options.signInPause](auto) { std::this_thread::sleep_for(pause); },
                                         .startTask = [this](std::function<void()> task) {
                                             waiters.emplace_back(std::move(task));
                                         },
                                     });
    context = std::make_unique<apiContext>(store, log, ui, *core, *refresh, *login,
                                           [this] { life->noteUIAlive(); }, [this] { life->shutdown(); });
    auto table = routes(*context);
    for (route& extra : options.extraRoutes) table.push_back(std::move(extra));
    server_ = std::make_unique<httpServer>(std::move(table), servePageFile, options.limits);
    EXPECT_TRUE(server_->bind(0));
    serving_ = std::thread([this] { (void)server_->serve(); });
}

inProcess::~inProcess() {
    core->stopCore();
    server_->stop();
    serving_.join();
    for (std::thread& waiter : waiters) waiter.join();
}

httplib::Result inProcess::get(const std::string& path, httplib::Headers headers) {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(20s);
    client.set_url_encode(false);  // paths are sent exactly as written
    if (!headers.count("Host")) headers.emplace("Host", "127.0.0.1:48713");
    return client.Get(path, headers);
}

std::string inProcess::body(const std::string& path) {
    auto answer = get(path);
    return answer ? answer->body : "(no answer)";
}

std::string inProcess::notice() { return ui.with([](interfaceData& d) { return d.notice; }); }

std::string inProcess::busy() { return ui.with([](interfaceData& d) { return d.busy; }); }

std::string inProcess::lastLine() {
    auto lines = log.recentLog();
    return lines.empty() ? "" : lines.back().substr(std::string("2025-03-14 09:05:07 ").size());
}

bool inProcess::logged(const std::string& message) {
    for (const std::string& line : log.recentLog())
        if (line.ends_with(" " + message)) return true;
    return false;
}

}  // namespace zarn::testing
