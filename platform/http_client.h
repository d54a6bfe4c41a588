#pragma once
// The program's one HTTP client for all outgoing requests: one time limit per request covering
// connection, redirects and body; redirects followed; no cookies; a proxy only when the process
// environment names one, never the system proxy that the program itself sets.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/constants.h"
#include "base/result.h"

namespace zarn {

struct httpHeader {
    std::string Name;
    std::string Value;
};

struct httpAnswer {
    long Status = 0;
    std::string Body;
};

// Answers of any status come back as answers; only transport failures are errors. The body is
// read up to the limit and the rest is left unread, which is no error. Errors name the URL's host
// only: subscription URLs are secrets. Safe for concurrent use.
class httpClient {
public:
    virtual ~httpClient() = default;
    virtual result<httpAnswer> get(const std::string& url, const std::vector<httpHeader>& headers,
                                   std::size_t bodyLimit) = 0;
    virtual result<httpAnswer> post(const std::string& url, const std::string& contentType, const std::string& body,
                                    std::size_t bodyLimit) = 0;
};

struct httpClientSettings {
    std::chrono::milliseconds Timeout = kHttpTimeout;
    int MaxRedirects = kHttpMaxRedirects;
};

// The text of a failed request: the method, the URL's host only, and the reason.
std::string requestFailure(std::string_view method, std::string_view url, std::string_view reason);

// A client on the platform's HTTP stack (httplib with OpenSSL, WinHTTP).
std::unique_ptr<httpClient> newHttpClient(const httpClientSettings& settings = {});

// A line for the log when the environment names a proxy that this platform's client cannot use
// and so passes by; empty otherwise.
std::string proxyEnvironmentNote();

}  // namespace zarn
