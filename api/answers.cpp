/*
 * Fills HTTP responses with JSON, either copied in or streamed from a shared text, and reads query
 * parameters out of the raw request target.
 */
#include "api/answers.h"

#include "base/url.h"

namespace zarn {

sortedJSON commandAnswer(bool ok, const std::string& error) {
    sortedJSON answer = {{"ok", ok}};
    if (!error.empty()) answer["error"] = error;
    return answer;
}

void writeJSONText(httplib::Response& response, const std::string& text) {
    response.status = 200;
    response.set_content(text, "application/json; charset=utf-8");
}

void writeJSONText(httplib::Response& response, std::shared_ptr<const std::string> text) {
    response.status = 200;
    // Read before the capture below moves text away and leaves it null. The lambda's share then
    // keeps the bytes alive while they are sent.
    const std::size_t size = text->size();
    response.set_content_provider(size, "application/json; charset=utf-8",
                                  [text = std::move(text)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      return sink.write(text->data() + offset, length);
                                  });
}

std::string queryParam(const httplib::Request& request, const std::string& key) {
    std::string_view target = request.target;
    std::size_t question = target.find('?');
    if (question == std::string_view::npos) return "";
    const std::string_view names[] = {key};
    // For a target ending in "?", question + 1 equals the length, which substr accepts, giving an
    // empty query.
    return firstFormValues(target.substr(question + 1), names)[0].value_or("");
}

}  // namespace zarn
