/*
 * Runs the program's parts inside the test process. The constructor turns the options into
 * settings whose paths lie in the sandbox, builds the route table over the parts' context and
 * serves it on a second thread. Tests then send real HTTP requests through get and body, or read
 * the shared interface state and log directly. The destructor ends and joins the threads before
 * the members they use are destroyed.
 */
#include "support/in_process.h"

#include <gtest/gtest.h>

#include "api/page_files.h"
#include "api/routes.h"
#include "platform/registry_file.h"

namespace zarn::testing {

using namespace std::chrono_literals;

// The program in the sandbox: a registry file of its own, no refresh of WinINet, no download
// pauses, and the sign-in's waiters on threads that the harness joins.
programSettings inProcess::settingsOf(const inProcessOptions& options) {
    std::filesystem::create_directories(box / "core");
    return {
        .statePath = [this] { return box / "state.json"; },
        .logPath = [this] { return box / "zarn.log"; },
        .configPath = [this] { return box / "config.json"; },
        .coreLogPath = [this] { return box / "core.log"; },
        .openRegistry = [this] { return fileRegistry(box / "registry.json"); },
        .refreshInternetSettings = [] {},
        .backendURL = options.backendURL,
        .coreFolder = box / "core",
        .buildConfig = options.buildConfig ? options.buildConfig
                                           : [](const routingAnswer*, const server&, bool) -> result<std::string> { return "{}"; },
        .coreReadyLimit = options.readyLimit,
        .qrImage = [](std::string_view code) -> result<std::string> { return "data:image/png;base64," + std::string(code); },
        .refreshPause = [](auto) {},
        .signInPause = [pause = options.signInPause](auto) { std::this_thread::sleep_for(pause); },
        .startTask = [this](std::function<void()> task) { waiters.emplace_back(std::move(task)); },
    };
}

// settingsOf reads box, so box must stay declared before settings. Its lambdas capture this, which
// holds because the class cannot be copied.
inProcess::inProcess(inProcessOptions options) : settings(settingsOf(options)) {
    auto table = routes(context);
    // Extra routes go after the program's own in the table.
    for (route& extra : options.extraRoutes) table.push_back(std::move(extra));
    server_ = std::make_unique<httpServer>(std::move(table), servePageFile, options.limits);
    // EXPECT_TRUE records a failed bind but does not leave the constructor.
    EXPECT_TRUE(server_->bind(0));
    serving_ = std::thread([this] { (void)server_->serve(); });
}

inProcess::~inProcess() {
    core.stopCore();
    server_->stop();
    serving_.join();
    // A std::thread destroyed while still joinable ends the process, so each waiter is joined
    // here, while the parts it may use still exist.
    for (std::thread& waiter : waiters) waiter.join();
}

httplib::Result inProcess::get(const std::string& path, httplib::Headers headers) {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(20s);
    client.set_url_encode(false);  // paths are sent exactly as written
    // A Host passed by the test is kept, so a test can also send a foreign one.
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
    // Cuts a prefix as long as the sample timestamp, 20 characters with its trailing space:
    // "2025-03-14 09:05:07 ready" gives "ready".
    return lines.empty() ? "" : lines.back().substr(std::string("2025-03-14 09:05:07 ").size());
}

// Matches the end of a line. The added space keeps "started" from matching "restarted", yet
// "started" does match "core started".
bool inProcess::logged(const std::string& message) {
    for (const std::string& line : log.recentLog())
        if (line.ends_with(" " + message)) return true;
    return false;
}

}  // namespace zarn::testing
