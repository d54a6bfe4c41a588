#pragma once
// The account backend's four requests. Each blocks for up to one request time limit, returns
// its answer record or the error unchanged, and repeats nothing; the callers decide.
#include <string>
#include <string_view>

#include "account/answers.h"
#include "base/json_text.h"
#include "base/result.h"
#include "platform/http_client.h"

namespace zarn {

class backendClient {
public:
    // baseURL ends in "/derozediz"; deviceID is the state's device ID, fixed for the process.
    backendClient(std::string baseURL, httpClient& client, std::string deviceID);

    // Fails with "код не выдан: …" unless the status is exactly "ok" and a code came.
    result<codeAnswer> requestJoinCode() const;
    result<startAnswer> joinStatus(const std::string& code) const;
    result<startAnswer> refreshSubscription() const;
    result<routingAnswer> fetchRouting() const;

    // The body of every POST: the device fields, plus the join code where there is one.
    sortedJSON deviceFields() const;

private:
    template <class Answer>
    result<Answer> postJSON(std::string_view path, const sortedJSON& body,
                            result<Answer> (*decode)(std::string_view)) const;

    std::string baseURL_;
    httpClient& client_;
    std::string deviceID_;
};

}  // namespace zarn
