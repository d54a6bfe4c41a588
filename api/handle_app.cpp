// The log and quit endpoints.
#include <chrono>
#include <thread>

#include "api/answers.h"
#include "api/routes.h"
#include "base/paths.h"
#include "base/timings.h"

namespace zarn {

void handleLog(apiContext& context, const httplib::Request&, httplib::Response& response) {
    sortedJSON lines = sortedJSON::array();
    for (std::string& line : context.log.recentLog()) lines.push_back(std::move(line));
    // With the error code, a path that cannot be made absolute comes back empty instead of
    // throwing, so the log lines are still answered.
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(context.log.logPath(), ec);
    writeJSON(response, sortedJSON{{"lines", std::move(lines)}, {"path", pathToUtf8(path)}});
}

void handleQuit(apiContext& context, const httplib::Request&, httplib::Response& response) {
    writeJSON(response, commandAnswer(true));
    // The answer reaches the page before the process ends.
    std::thread([shutdown = context.shutdown] {
        // The wait runs on its own thread because httplib sends the response only after the
        // handler has returned. The thread owns a copy of the callback and uses nothing of the
        // handler's.
        std::this_thread::sleep_for(kQuitDelay);
        shutdown();
    }).detach();
}

}  // namespace zarn
