#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/environment.h"
#include "platform/http_client.h"
#include "platform/http_client_rules.h"
#include "platform/proxy_environment.h"
#include "platform/system_message_win.h"
#include "platform/wide.h"

namespace zarn {

namespace {

using steadyClock = std::chrono::steady_clock;

struct internetCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using internetHandle = std::unique_ptr<void, internetCloser>;

// The failures a user meets most, worded alike on every Windows language; others come from the system.
std::string knownMessage(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return std::string(httpFailure::Timeout);
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return std::string(httpFailure::NameNotFound);
        case ERROR_WINHTTP_CANNOT_CONNECT: return std::string(httpFailure::CannotConnect);
        case ERROR_WINHTTP_CONNECTION_ERROR: return std::string(httpFailure::ConnectionBroken);
        case ERROR_WINHTTP_REDIRECT_FAILED: return std::string(httpFailure::TooManyRedirects);
        case ERROR_WINHTTP_SECURE_FAILURE: return std::string(httpFailure::SecureFailure);
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        case ERROR_WINHTTP_INVALID_URL: return std::string(httpFailure::UnusableURL);
        default: return "";
    }
}

std::string failureText(DWORD code) {
    if (std::string known = knownMessage(code); !known.empty()) return known;
    return systemMessage(code, GetModuleHandleW(L"winhttp.dll"));
}

template <class Value>
void setOption(HINTERNET handle, DWORD option, Value value) {
    WinHttpSetOption(handle, option, &value, sizeof value);
}

std::string headerValue(HINTERNET request, DWORD query) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return "";
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return "";
    value.resize(size / sizeof(wchar_t));
    return narrow(value);
}

// One request in WinHTTP's asynchronous mode: each step completes through the callback, and the
// caller waits for it no longer than the request's deadline, then closes the handle, which
// cancels whatever is in flight. WinHTTP may still call back after that, so everything it touches
// (this record, the body it sends, the buffer it reads into) is shared with the callback and kept
// alive until the handle's last notice.
struct requestState {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;  // the step in flight has completed
    DWORD error = 0;    // its failure, if it failed
    DWORD bytes = 0;    // what a read delivered
    std::string body;
    std::wstring headers;
    std::string buffer = std::string(64 * 1024, '\0');
};
using stateHolder = std::shared_ptr<requestState>;

void CALLBACK onRequestStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
    if (!context) return;
    auto* holder = reinterpret_cast<stateHolder*>(context);
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        std::unique_ptr<stateHolder> last(holder);  // the final notice: the callback's share goes
        return;
    }
    requestState& state = **holder;
    std::lock_guard hold(state.lock);
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: state.bytes = length; break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            state.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
            if (state.error == 0) state.error = ERROR_WINHTTP_INTERNAL_ERROR;
            break;
        default: return;
    }
    state.done = true;
    state.changed.notify_all();
}

constexpr DWORD kNotices = WINHTTP_CALLBACK_FLAG_SENDREQUEST_COMPLETE | WINHTTP_CALLBACK_FLAG_HEADERS_AVAILABLE |
                           WINHTTP_CALLBACK_FLAG_READ_COMPLETE | WINHTTP_CALLBACK_FLAG_REQUEST_ERROR |
                           WINHTTP_CALLBACK_FLAG_HANDLES;

// The calling thread's last error, never 0: 0 means success to the steps below, and a failed call
// need not have set one.
DWORD lastError() {
    DWORD code = GetLastError();
    return code ? code : ERROR_WINHTTP_INTERNAL_ERROR;
}

// One exchange with one server up to its answer's headers; the handles close in reverse order.
struct exchange {
    internetHandle proxySession;
    internetHandle connection;
    internetHandle request;
    std::shared_ptr<requestState> state;
    DWORD status = 0;
    std::string location;  // of a redirect
};

class winHttpClient final : public httpClient {
public:
    explicit winHttpClient(const httpClientSettings& settings)
        : settings_(settings),
          session_(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                               WINHTTP_FLAG_ASYNC)) {}

    result<httpAnswer> get(const std::string& url, const std::vector<httpHeader>& headers,
                           std::size_t bodyLimit) override {
        std::wstring lines;
        for (const auto& header : headers) lines += widen(header.Name + ": " + header.Value + "\r\n");
        return perform(L"GET", url, lines, std::string(), bodyLimit);
    }

    result<httpAnswer> post(const std::string& url, const std::string& contentType, const std::string& body,
                            std::size_t bodyLimit) override {
        return perform(L"POST", url, widen("Content-Type: " + contentType + "\r\n"), body, bodyLimit);
    }

private:
    using deadlineType = steadyClock::time_point;

    // Redirects are followed here rather than by WinHTTP, which leaves a 303 after a POST standing
    // under Wine: every hop runs under the one deadline of the whole request.
    result<httpAnswer> perform(std::wstring method, const std::string& url, const std::wstring& headers,
                               std::string body, std::size_t bodyLimit) const {
        const deadlineType deadline = steadyClock::now() + settings_.Timeout;
        const std::string verb = narrow(method);
        auto failure = [&](DWORD code) { return fail(requestFailure(verb, url, failureText(code))); };
        std::string current = url;
        for (int hop = 0;; ++hop) {
            exchange ex;
            if (DWORD code = open(method, current, headers, body, deadline, ex)) return failure(code);
            bool redirected = isRedirect(static_cast<long>(ex.status)) && !ex.location.empty();
            if (!redirected) return readBody(ex, bodyLimit, deadline, failure);
            if (hop == settings_.MaxRedirects) return failure(ERROR_WINHTTP_REDIRECT_FAILED);
            current = redirectTarget(current, ex.location);
            method = widen(methodAfterRedirect(static_cast<long>(ex.status), narrow(method)));
            if (method == L"GET") body.clear();
        }
    }

    template <class Failure>
    result<httpAnswer> readBody(exchange& ex, std::size_t bodyLimit, deadlineType deadline, Failure failure) const {
        httpAnswer answer;
        answer.Status = static_cast<long>(ex.status);
        HINTERNET h = ex.request.get();
        requestState& state = *ex.state;
        while (answer.Body.size() < bodyLimit) {
            DWORD want = static_cast<DWORD>(std::min(state.buffer.size(), bodyLimit - answer.Body.size()));
            if (DWORD code = step(state, deadline, [&] { return WinHttpReadData(h, state.buffer.data(), want, nullptr); }))
                return failure(code);
            std::lock_guard hold(state.lock);
            if (state.bytes == 0) break;
            answer.Body.append(state.buffer.data(), state.bytes);
        }
        return answer;
    }

    // Starts a step of the request and waits for its end until the deadline; its error code, or 0.
    template <class Start>
    static DWORD step(requestState& state, deadlineType deadline, Start start) {
        {
            std::lock_guard hold(state.lock);
            state.done = false;
            state.error = 0;
        }
        if (!start()) return lastError();
        std::unique_lock hold(state.lock);
        if (!state.changed.wait_until(hold, deadline, [&] { return state.done; })) return ERROR_WINHTTP_TIMEOUT;
        return state.error;
    }

    // Sends the request and waits for the answer's headers; an error code, or 0.
    DWORD open(const std::wstring& method, const std::string& url, const std::wstring& headers,
               const std::string& body, deadlineType deadline, exchange& ex) const {
        if (!session_) return lastError();
        std::wstring wideURL = widen(url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (wideURL.empty() || !WinHttpCrackUrl(wideURL.c_str(), 0, 0, &parts)) return lastError();
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
            return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
        std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                              std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        // The fragment is not sent; the rest goes as given, WinHTTP's escaping off.
        target = widen(requestTargetAsGiven(narrow(target.substr(0, target.find(L'#')))));
        if (target.empty()) target = L"/";

        // A proxy named by the environment gets a session of its own; the shared session never
        // uses one, so the system's settings are never read. One that WinHTTP cannot speak to is
        // passed by (start-up logs that once).
        bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
        std::optional<std::string> proxy;
        if (auto named = environmentProxy(secure ? "https" : "http", narrow(host), getEnv)) proxy = plainHttpProxy(*named);
        if (proxy) {
            ex.proxySession.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, widen(*proxy).c_str(),
                                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
            if (!ex.proxySession) return lastError();
        }
        HINTERNET session = ex.proxySession ? ex.proxySession.get() : session_.get();

        ex.connection.reset(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
        if (!ex.connection) return lastError();
        ex.request.reset(WinHttpOpenRequest(ex.connection.get(), method.c_str(), target.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                                (secure ? WINHTTP_FLAG_SECURE : 0)));
        if (!ex.request) return lastError();
        HINTERNET h = ex.request.get();

        ex.state = std::make_shared<requestState>();
        requestState& state = *ex.state;
        state.body = body;
        state.headers = headers;
        // The callback's share of the state, handed back to it with the handle's last notice.
        auto holder = std::make_unique<stateHolder>(ex.state);
        if (WinHttpSetStatusCallback(h, onRequestStatus, kNotices, 0) == WINHTTP_INVALID_STATUS_CALLBACK)
            return lastError();
        auto context = reinterpret_cast<DWORD_PTR>(holder.get());
        if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) return lastError();
        (void)holder.release();

        setOption<DWORD>(h, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS);
        // WinHTTP's own limits (each step's, and 90 s for the headers) are set no shorter than the
        // whole request's, so that only the deadline ends it.
        int limit = static_cast<int>(std::max<std::chrono::milliseconds::rep>(settings_.Timeout.count(), 1));
        WinHttpSetTimeouts(h, limit, limit, limit, limit);
        setOption<DWORD>(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(limit));

        const wchar_t* headerText = state.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : state.headers.c_str();
        void* payload = state.body.empty() ? WINHTTP_NO_REQUEST_DATA : state.body.data();
        auto size = static_cast<DWORD>(state.body.size());
        if (DWORD code = step(state, deadline, [&] {
                return WinHttpSendRequest(h, headerText, static_cast<DWORD>(-1L), payload, size, size, context);
            }))
            return code;
        if (DWORD code = step(state, deadline, [&] { return WinHttpReceiveResponse(h, nullptr); })) return code;

        DWORD statusSize = sizeof ex.status;
        WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                            &ex.status, &statusSize, WINHTTP_NO_HEADER_INDEX);
        if (isRedirect(static_cast<long>(ex.status))) ex.location = headerValue(h, WINHTTP_QUERY_LOCATION);
        return 0;
    }

    httpClientSettings settings_;
    internetHandle session_;
};

}  // namespace

std::unique_ptr<httpClient> newHttpClient(const httpClientSettings& settings) {
    return std::make_unique<winHttpClient>(settings);
}

std::string proxyEnvironmentNote() { return unusableProxyNote("WinHTTP"); }

}  // namespace zarn
