#pragma once
// JSON answers of the /api endpoints.
#include <memory>
#include <string>

#include <httplib.h>

#include "base/json_text.h"

namespace zarn {

// A JSON text made by jsonText as the answer: status 200, "application/json; charset=utf-8".
void writeJSONText(httplib::Response& response, const std::string& text);

// The same for a text shared with others: sent from where it lies instead of copied into the
// response first.
void writeJSONText(httplib::Response& response, std::shared_ptr<const std::string> text);

// Compact JSON and a newline.
template <class JSON>
void writeJSON(httplib::Response& response, const JSON& value) {
    writeJSONText(response, jsonText(value) + "\n");
}

// The command answer {"ok": …} with "error" when there is a reason to show.
sortedJSON commandAnswer(bool ok, const std::string& error = "");

// A query parameter, percent-decoded; the first value when given several times, else empty.
std::string queryParam(const httplib::Request& request, const std::string& key);

}  // namespace zarn
