#pragma once
// JSON answers of the /api endpoints.
#include <string>

#include <httplib.h>

#include "base/json_text.h"

namespace zarn {

// Compact JSON and a newline, status 200, "application/json; charset=utf-8".
template <class JSON>
void writeJSON(httplib::Response& response, const JSON& value) {
    response.status = 200;
    response.set_content(jsonText(value) + "\n", "application/json; charset=utf-8");
}

// The command answer {"ok": …} with "error" when there is a reason to show.
answerJSON commandAnswer(bool ok, const std::string& error = "");

// A query parameter, percent-decoded; the first value when given several times, else empty.
std::string queryParam(const httplib::Request& request, const std::string& key);

}  // namespace zarn
