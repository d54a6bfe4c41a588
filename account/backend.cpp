/*
 * Turns the backend's requests into typed answers. The three POSTs go through one helper that
 * sends a JSON body and hands the reply to the decoder for its answer type; the routing rules come
 * by a plain GET. Transport and decoding errors reach the caller the same way, as the error of the
 * result. The client is held by reference, so it must outlive this object.
 */
#include "account/backend.h"

#include "base/constants.h"
#include "base/format.h"

namespace zarn {

backendClient::backendClient(std::string baseURL, httpClient& client, std::string deviceID)
    : baseURL_(std::move(baseURL)), client_(client), deviceID_(std::move(deviceID)) {}

sortedJSON backendClient::deviceFields() const {
    // Each element is a pair that starts with a string, which makes the JSON library build an
    // object; one element of another shape would turn the whole list into an array.
    return sortedJSON{
        {"android_id", deviceID_},  {"app_version", kVersion},  {"device_brand", "PC"},
        {"device_model", "Windows"}, {"android_release", "windows"}, {"source", "desktop"},
    };
}

// The body goes out compact, keys in byte order (sortedJSON keeps its keys sorted), with <, > and
// & escaped; the status code is not looked at, so an error page with a JSON body is an answer.
template <class Answer>
result<Answer> backendClient::postJSON(std::string_view path, const sortedJSON& body,
                                       result<Answer> (*decode)(std::string_view)) const {
    auto answer = client_.post(baseURL_ + std::string(path), "application/json", jsonText(body), kBackendBodyLimit);
    if (!answer) return std::unexpected(answer.error());
    return decode(answer->Body);
}

result<codeAnswer> backendClient::requestJoinCode() const {
    auto answer = postJSON("/api/v1/link/request", deviceFields(), decodeCodeAnswer);
    if (!answer) return answer;
    // A decoded answer can still be a refusal, so a caller that gets a value here can rely on a
    // non-empty code.
    if (answer->Status != "ok" || answer->Code.empty())
        return fail(format("код не выдан: %s %s", answer->Status, answer->Message));
    return answer;
}

result<startAnswer> backendClient::joinStatus(const std::string& code) const {
    sortedJSON body = deviceFields();
    body["code"] = code;
    return postJSON("/api/v1/link/status", body, decodeStartAnswer);
}

result<startAnswer> backendClient::refreshSubscription() const {
    return postJSON("/api/v1/start", deviceFields(), decodeStartAnswer);
}

result<routingAnswer> backendClient::fetchRouting() const {
    auto answer = client_.get(baseURL_ + "/api/v1/routing", {}, kBackendBodyLimit);
    if (!answer) return std::unexpected(answer.error());
    return decodeRoutingAnswer(answer->Body);
}

}  // namespace zarn
