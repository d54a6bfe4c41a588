#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/url.h"
#include "platform/deadline_call.h"
#include "platform/environment.h"
#include "platform/http_client.h"
#include "platform/http_client_rules.h"
#include "platform/proxy_environment.h"

namespace zarn {

namespace {

using steadyClock = std::chrono::steady_clock;

// What one exchange needs of a URL; nullopt for a URL this client cannot request.
struct requestTarget {
    bool Secure = false;
    std::string Host;
    int Port = 0;
    std::string PathAndQuery;  // as written (requestTargetAsGiven); the fragment is not sent
};

std::optional<int> portNumber(std::string_view text) {
    int port = 0;
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (problem != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
    return port;
}

std::optional<requestTarget> targetOf(const std::string& url) {
    auto parsed = parseURL(url);
    if (!parsed || !parsed->HasAuthority || parsed->Host.empty()) return std::nullopt;
    requestTarget target;
    if (parsed->Scheme == "https") target.Secure = true;
    else if (parsed->Scheme != "http") return std::nullopt;
    target.Host = parsed->Host;
    if (parsed->Port.empty()) target.Port = target.Secure ? 443 : 80;
    else if (auto port = portNumber(parsed->Port)) target.Port = *port;
    else return std::nullopt;
    std::size_t start = url.find_first_of("/?#", url.find("://") + 3);
    std::string rest = start == std::string::npos ? "" : url.substr(start);
    rest.resize(std::min(rest.find('#'), rest.size()));
    target.PathAndQuery = requestTargetAsGiven(rest.starts_with('/') ? rest : "/" + rest);
    return target;
}

// The proxy that the environment names for the target, when it is one this client speaks to.
std::optional<std::pair<std::string, int>> proxyFor(const requestTarget& target) {
    auto named = environmentProxy(target.Secure ? "https" : "http", target.Host, getEnv);
    std::optional<std::string> proxy = named ? plainHttpProxy(*named) : std::nullopt;
    if (!proxy) return std::nullopt;
    std::size_t colon = proxy->rfind(':');
    auto port = portNumber(std::string_view(*proxy).substr(colon + 1));
    std::string host = proxy->substr(0, colon);
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    if (!port || host.empty()) return std::nullopt;
    return std::pair{host, *port};
}

std::string failureText(httplib::Error error) {
    switch (error) {
        case httplib::Error::Connection: return std::string(httpFailure::CannotConnect);
        case httplib::Error::ConnectionTimeout: return std::string(httpFailure::Timeout);
        case httplib::Error::Read:
        case httplib::Error::Write: return std::string(httpFailure::ConnectionBroken);
        case httplib::Error::SSLConnection:
        case httplib::Error::SSLLoadingCerts:
        case httplib::Error::SSLServerVerification: return std::string(httpFailure::SecureFailure);
        default: return httplib::to_string(error);
    }
}

struct requestPlan {
    std::string Method;
    std::string URL;
    httplib::Headers Headers;
    std::string Body;
    std::size_t BodyLimit = 0;
    steadyClock::time_point Deadline;
    httpClientSettings Settings;
};

// One request with the exchanges of its redirects. It runs on a thread of its own, since name
// resolution has no time limit in httplib; at the deadline the caller stops waiting and shuts the
// connection in flight, which httplib allows from another thread. That shutting reaches only a
// connection whose request is under way, so the thread also minds the deadline itself: it checks
// the time left before each step (connecting, sending, following a redirect, reading) and gives
// httplib no limit longer than that time, so no step it waits in can outlast the deadline. The
// thread and the caller share the transfer, so it lives until both are done with it.
class transfer {
public:
    explicit transfer(requestPlan plan) : plan_(std::move(plan)) {}

    result<httpAnswer> run() {
        std::string url = plan_.URL;
        std::string method = plan_.Method;
        std::string body = plan_.Body;
        for (int hop = 0;; ++hop) {
            auto target = targetOf(url);
            if (!target) return failure(httpFailure::UnusableURL);
            // Before connecting, for the first exchange and every redirect's.
            std::shared_ptr<httplib::ClientImpl> client = open(*target);
            if (!client) return failure(httpFailure::Timeout);

            httplib::Request request;
            request.method = method;
            request.path = target->PathAndQuery;
            request.headers = plan_.Headers;
            request.body = body;
            long status = 0;
            std::string location;
            request.response_handler = [&](const httplib::Response& response) {
                status = response.status;
                if (isRedirect(status)) location = response.get_header_value("Location");
                return location.empty() && !expired();  // a redirect's body is not read
            };
            httpAnswer answer;
            bool full = false;
            request.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
                std::size_t room = plan_.BodyLimit - answer.Body.size();
                answer.Body.append(data, std::min(size, room));
                full = size >= room;
                return !full && !expired();
            };
            // Before sending (httplib connects as it sends): the limits become the time left.
            if (!limitToTimeLeft(*client)) return failure(httpFailure::Timeout);
            httplib::Response response;
            httplib::Error error = httplib::Error::Success;
            bool done = client->send(request, response, error);
            if (expired()) return failure(httpFailure::Timeout);
            bool stoppedByUs = error == httplib::Error::Canceled && (full || !location.empty());
            if (!done && !stoppedByUs) return failure(failureText(error));
            if (location.empty()) {
                answer.Status = status;
                return answer;
            }
            if (hop == plan_.Settings.MaxRedirects) return failure(httpFailure::TooManyRedirects);
            url = redirectTarget(url, location);
            method = methodAfterRedirect(status, method);
            if (method == "GET") body.clear();
        }
    }

    // Called by the caller at the deadline: ends the exchange in flight, if any, and any to come.
    // httplib's stop() waits while a connection is being made, so it runs on a thread of its own.
    void abandon() {
        std::shared_ptr<httplib::ClientImpl> client;
        {
            std::lock_guard hold(lock_);
            abandoned_ = true;
            client = std::move(current_);
        }
        if (!client) return;
        try {
            std::thread([client] { client->stop(); }).detach();
        } catch (const std::system_error&) {
            // The exchange then ends by its own limits, which end at the deadline.
        }
    }

private:
    result<httpAnswer> failure(std::string_view reason) const {
        return fail(requestFailure(plan_.Method, plan_.URL, reason));
    }

    std::chrono::microseconds timeLeft() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(plan_.Deadline - steadyClock::now());
    }

    bool expired() const { return timeLeft().count() <= 0; }

    // A client for one exchange with the target's server (or the proxy's); null once abandoned or
    // out of time.
    std::shared_ptr<httplib::ClientImpl> open(const requestTarget& target) {
        if (expired()) return nullptr;
        std::shared_ptr<httplib::ClientImpl> client;
        if (target.Secure) client = std::make_shared<httplib::SSLClient>(target.Host, target.Port);
        else client = std::make_shared<httplib::ClientImpl>(target.Host, target.Port);
        if (auto proxy = proxyFor(target)) client->set_proxy(proxy->first, proxy->second);
        client->set_tcp_nodelay(true);
        client->set_url_encode(false);  // the target is sent as given
        std::lock_guard hold(lock_);
        if (abandoned_) return nullptr;
        current_ = client;
        return client;
    }

    // Gives httplib's own limits (connecting, a proxy's tunnel and the TLS handshake; each read
    // and write) the time left, so that each ends by the deadline; false when none is left.
    // httplib waits in whole milliseconds, cut down: the time is rounded up, or a wait could end
    // a moment before the deadline and its failure be taken for something other than the time.
    bool limitToTimeLeft(httplib::ClientImpl& client) {
        std::lock_guard hold(lock_);
        auto left = std::chrono::ceil<std::chrono::milliseconds>(timeLeft());
        if (abandoned_ || left.count() <= 0) return false;
        client.set_connection_timeout(left);
        client.set_read_timeout(left);
        client.set_write_timeout(left);
        return true;
    }

    const requestPlan plan_;
    std::mutex lock_;
    std::shared_ptr<httplib::ClientImpl> current_;
    bool abandoned_ = false;
};

class httplibClient final : public httpClient {
public:
    explicit httplibClient(const httpClientSettings& settings) : settings_(settings) {}

    result<httpAnswer> get(const std::string& url, const std::vector<httpHeader>& headers,
                           std::size_t bodyLimit) override {
        httplib::Headers lines;
        for (const auto& header : headers) lines.emplace(header.Name, header.Value);
        return perform("GET", url, std::move(lines), "", bodyLimit);
    }

    result<httpAnswer> post(const std::string& url, const std::string& contentType, const std::string& body,
                            std::size_t bodyLimit) override {
        return perform("POST", url, {{"Content-Type", contentType}}, body, bodyLimit);
    }

private:
    result<httpAnswer> perform(const char* method, const std::string& url, httplib::Headers headers,
                               const std::string& body, std::size_t bodyLimit) const {
        auto deadline = steadyClock::now() + settings_.Timeout;
        auto request = std::make_shared<transfer>(requestPlan{.Method = method,
                                                              .URL = url,
                                                              .Headers = std::move(headers),
                                                              .Body = body,
                                                              .BodyLimit = bodyLimit,
                                                              .Deadline = deadline,
                                                              .Settings = settings_});
        if (auto outcome = callBefore(deadline, [request] { return request->run(); })) return std::move(*outcome);
        request->abandon();
        return fail(requestFailure(method, url, httpFailure::Timeout));
    }

    httpClientSettings settings_;
};

}  // namespace

std::unique_ptr<httpClient> newHttpClient(const httpClientSettings& settings) {
    return std::make_unique<httplibClient>(settings);
}

std::string proxyEnvironmentNote() { return unusableProxyNote("httplib"); }

}  // namespace zarn
