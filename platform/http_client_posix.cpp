#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/http_client.h"

namespace zarn {

namespace {

struct easyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct listDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using easyHandle = std::unique_ptr<CURL, easyDeleter>;
using headerList = std::unique_ptr<curl_slist, listDeleter>;

// Collects the body up to the limit and then stops the transfer.
struct bodySink {
    std::string body;
    std::size_t limit = 0;
    bool full = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<bodySink*>(user);
    std::size_t bytes = size * count;
    std::size_t room = sink->limit - sink->body.size();
    if (bytes <= room) {
        sink->body.append(data, bytes);
        return bytes;
    }
    sink->body.append(data, room);
    sink->full = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR, which perform() treats as the end
}

void append(headerList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown) {
        (void)list.release();
        list.reset(grown);
    }
}

class curlClient final : public httpClient {
public:
    explicit curlClient(const httpClientSettings& settings) : settings_(settings) {
        static std::once_flag initialised;
        std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    result<httpAnswer> get(const std::string& url, const std::vector<httpHeader>& headers,
                           std::size_t bodyLimit) override {
        headerList list;
        for (const auto& header : headers) append(list, header.Name + ": " + header.Value);
        return perform("GET", url, list, nullptr, bodyLimit);
    }

    result<httpAnswer> post(const std::string& url, const std::string& contentType, const std::string& body,
                            std::size_t bodyLimit) override {
        headerList list;
        append(list, "Content-Type: " + contentType);
        append(list, "Expect:");  // no "100-continue" round trip for a larger body
        return perform("POST", url, list, &body, bodyLimit);
    }

private:
    result<httpAnswer> perform(const char* method, const std::string& url, const headerList& headers,
                               const std::string* body, std::size_t bodyLimit) const {
        easyHandle easy(curl_easy_init());
        if (!easy) return fail(requestFailure(method, url, "libcurl не запустился"));
        CURL* h = easy.get();
        char message[CURL_ERROR_SIZE] = {};
        bodySink sink{.body = {}, .limit = bodyLimit, .full = false};
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(settings_.MaxRedirects));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.Timeout.count()));
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        if (body) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
        }
        // Proxies come from the environment (http_proxy, https_proxy, all_proxy, no_proxy), which
        // libcurl reads by itself; no cookie engine is switched on.
        CURLcode code = curl_easy_perform(h);
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.full)) {
            std::string reason = message[0] ? message : curl_easy_strerror(code);
            return fail(requestFailure(method, url, reason));
        }
        httpAnswer answer;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.Status);
        answer.Body = std::move(sink.body);
        return answer;
    }

    httpClientSettings settings_;
};

}  // namespace

std::unique_ptr<httpClient> newHttpClient(const httpClientSettings& settings) {
    return std::make_unique<curlClient>(settings);
}

// libcurl speaks to every kind of proxy the variables can name.
std::string proxyEnvironmentNote() { return ""; }

}  // namespace zarn
