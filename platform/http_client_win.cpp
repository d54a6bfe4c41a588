#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/environment.h"
#include "platform/http_client.h"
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
        case ERROR_WINHTTP_TIMEOUT: return "время ожидания истекло";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "имя сервера не найдено";
        case ERROR_WINHTTP_CANNOT_CONNECT: return "не удалось подключиться";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "соединение прервано";
        case ERROR_WINHTTP_REDIRECT_FAILED: return "слишком много перенаправлений";
        case ERROR_WINHTTP_SECURE_FAILURE: return "ошибка защищённого соединения";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        case ERROR_WINHTTP_INVALID_URL: return "адрес не годится для запроса";
        default: return "";
    }
}

std::string failureText(DWORD code) {
    if (std::string known = knownMessage(code); !known.empty()) return known;
    return systemMessage(code, GetModuleHandleW(L"winhttp.dll"));
}

DWORD remainingMs(steadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steadyClock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

template <class Value>
void setOption(HINTERNET handle, DWORD option, Value value) {
    WinHttpSetOption(handle, option, &value, sizeof value);
}

bool isRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool hasHeader(HINTERNET request, DWORD query) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

class winHttpClient final : public httpClient {
public:
    explicit winHttpClient(const httpClientSettings& settings)
        : settings_(settings),
          session_(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                               0)) {}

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
    result<httpAnswer> perform(const wchar_t* method, const std::string& url, const std::wstring& headers,
                               const std::string& body, std::size_t bodyLimit) const {
        const auto deadline = steadyClock::now() + settings_.Timeout;
        const std::string verb = narrow(method);
        auto failure = [&](DWORD code) { return fail(requestFailure(verb, url, failureText(code))); };
        if (!session_) return failure(GetLastError());

        std::wstring wideURL = widen(url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (wideURL.empty() || !WinHttpCrackUrl(wideURL.c_str(), 0, 0, &parts)) return failure(GetLastError());
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
            return failure(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                              std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        // The fragment is not sent.
        target = target.substr(0, target.find(L'#'));
        if (target.empty()) target = L"/";

        // A proxy named by the environment gets a session of its own; the shared session never
        // uses one, so the system's settings are never read.
        bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
        auto proxy = environmentProxy(secure ? "https" : "http", narrow(host), getEnv);
        internetHandle proxySession;
        if (proxy) {
            // WinHTTP speaks to HTTP proxies only and wants them as host:port.
            std::wstring proxyName = widen(proxy->starts_with("http://") ? proxy->substr(7) : *proxy);
            while (!proxyName.empty() && proxyName.back() == L'/') proxyName.pop_back();
            proxySession.reset(
                WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxyName.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
            if (!proxySession) return failure(GetLastError());
        }
        HINTERNET session = proxySession ? proxySession.get() : session_.get();

        internetHandle connection(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
        if (!connection) return failure(GetLastError());
        internetHandle request(WinHttpOpenRequest(connection.get(), method, target.c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request) return failure(GetLastError());
        HINTERNET h = request.get();

        setOption<DWORD>(h, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES);
        setOption<DWORD>(h, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS);
        setOption<DWORD>(h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, static_cast<DWORD>(settings_.MaxRedirects));

        // WinHTTP limits each step rather than the whole request: every step gets what is left.
        auto timeLeft = [&]() -> DWORD { return remainingMs(deadline); };
        DWORD left = timeLeft();
        WinHttpSetTimeouts(h, static_cast<int>(left), static_cast<int>(left), static_cast<int>(left),
                           static_cast<int>(left));
        const wchar_t* headerText = headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str();
        void* payload = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
        auto size = static_cast<DWORD>(body.size());
        if (!WinHttpSendRequest(h, headerText, static_cast<DWORD>(-1L), payload, size, size, 0))
            return failure(GetLastError());
        if (!WinHttpReceiveResponse(h, nullptr)) return failure(GetLastError());
        if (timeLeft() == 0) return failure(ERROR_WINHTTP_TIMEOUT);

        DWORD status = 0;
        DWORD statusSize = sizeof status;
        WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                            &status, &statusSize, WINHTTP_NO_HEADER_INDEX);
        // A redirect still standing after WinHTTP has followed what it may means the limit was hit.
        if (isRedirect(status) && hasHeader(h, WINHTTP_QUERY_LOCATION)) return failure(ERROR_WINHTTP_REDIRECT_FAILED);

        httpAnswer answer;
        answer.Status = static_cast<long>(status);
        std::string chunk(64 * 1024, '\0');
        while (answer.Body.size() < bodyLimit) {
            setOption<DWORD>(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, timeLeft());
            DWORD want = static_cast<DWORD>(std::min(chunk.size(), bodyLimit - answer.Body.size()));
            DWORD got = 0;
            if (!WinHttpReadData(h, chunk.data(), want, &got)) return failure(GetLastError());
            if (got == 0) break;
            answer.Body.append(chunk.data(), got);
            if (timeLeft() == 0) return failure(ERROR_WINHTTP_TIMEOUT);
        }
        return answer;
    }

    httpClientSettings settings_;
    internetHandle session_;
};

}  // namespace

std::unique_ptr<httpClient> newHttpClient(const httpClientSettings& settings) {
    return std::make_unique<winHttpClient>(settings);
}

}  // namespace zarn
