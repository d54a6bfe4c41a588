#pragma once
// One started core process: its end is awaited by a task of its own, it is ended at most once,
// and any number of callers may wait for it.
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/child_process.h"

namespace zarn {

// The program's environment for the core: XRAY_LOCATION_ASSET names the core folder, last, in
// place of an inherited entry of that name in any letter case.
std::vector<std::string> coreEnvironment(std::vector<std::string> inherited, const std::filesystem::path& folder);

class process {
public:
    // Starts "<exe> run -c <config>" in the folder, its output into the log file.
    static result<std::shared_ptr<process>> startProcess(const std::filesystem::path& exe,
                                                         const std::filesystem::path& config,
                                                         const std::filesystem::path& folder,
                                                         const std::filesystem::path& log);

    explicit process(std::unique_ptr<childProcess> child);

    // Ends the child on the first call only; every call returns once it has ended.
    void kill();
    // Waits for the end: none for exit code 0, else the error of the end.
    status wait();

private:
    std::shared_ptr<childProcess> child_;  // shared with the waiter task
    std::once_flag once_;
    std::shared_future<status> done_;
};

}  // namespace zarn
