#pragma once
// The subscription document: download with retries, decoding, and the server list it gives.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/http_client.h"
#include "state/server.h"

namespace zarn {

// Waits between download attempts; tests pass one that only records the pause.
using pauseFunction = std::function<void(std::chrono::milliseconds)>;
void sleepFor(std::chrono::milliseconds pause);

// Up to three attempts with a pause before the second and the third; the first list wins, else
// the last attempt's error is returned unchanged. Blocks for up to three time limits and two pauses.
result<std::vector<server>> fetchServers(httpClient& client, const std::string& url,
                                         const pauseFunction& pause = sleepFor);

// One attempt: download, then parseSubscription.
result<std::vector<server>> tryFetchServers(httpClient& client, const std::string& url);

// Plain text or Base64 as a whole; one share link per line. Lines that are not usable links are
// skipped and take no tag number.
result<std::vector<server>> parseSubscription(std::string_view document);

}  // namespace zarn
