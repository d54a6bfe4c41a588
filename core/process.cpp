/*
 * Starts the core as a child process and turns its blocking wait into a shared future. A detached
 * thread fills that future once, and kill() and wait() both read it, so they can be called from
 * several threads in any order.
 */
#include "core/process.h"

#include <algorithm>
#include <thread>

#include "base/paths.h"

namespace zarn {

namespace {

constexpr std::string_view kAssetVariable = "XRAY_LOCATION_ASSET";

bool namesAssetVariable(const std::string& entry) {
    // The length is checked before indexing. The '=' must follow the name directly, so
    // "XRAY_LOCATION_ASSETS=x" does not match.
    if (entry.size() <= kAssetVariable.size() || entry[kAssetVariable.size()] != '=') return false;
    return std::equal(kAssetVariable.begin(), kAssetVariable.end(), entry.begin(),
                      [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); });
}

}  // namespace

std::vector<std::string> coreEnvironment(std::vector<std::string> inherited, const std::filesystem::path& folder) {
    std::erase_if(inherited, namesAssetVariable);
    inherited.push_back(std::string(kAssetVariable) + "=" + pathToUtf8(folder));
    return inherited;
}

result<std::shared_ptr<process>> process::startProcess(const std::filesystem::path& exe,
                                                       const std::filesystem::path& config,
                                                       const std::filesystem::path& folder,
                                                       const std::filesystem::path& log) {
    auto child = startChild({
        .executable = exe,
        .args = {"run", "-c", pathToUtf8(config)},
        .workingFolder = folder,
        .environment = coreEnvironment(environmentEntries(), folder),
        .output = log,
    });
    if (!child) return std::unexpected(child.error());
    return std::make_shared<process>(std::move(*child));
}

process::process(std::unique_ptr<childProcess> child) : child_(std::move(child)) {
    std::promise<status> ended;
    // The future is taken before the promise moves into the thread. That thread holds its own
    // reference to the child and none to this object, which may therefore be destroyed first.
    done_ = ended.get_future().share();
    // The waiter: raises `done` once the child has ended.
    std::thread([child = child_, ended = std::move(ended)]() mutable { ended.set_value(child->wait()); })
        .detach();
}

void process::kill() {
    // A second caller arriving during terminate() blocks here until it returns, then waits for the
    // end like the first.
    std::call_once(once_, [this] { child_->terminate(); });
    done_.wait();
}

status process::wait() { return done_.get(); }

}  // namespace zarn
