#include "api/answers.h"

namespace zarn {

answerJSON commandAnswer(bool ok, const std::string& error) {
    answerJSON answer = {{"ok", ok}};
    if (!error.empty()) answer["error"] = error;
    return answer;
}

std::string queryParam(const httplib::Request& request, const std::string& key) {
    return request.get_param_value(key);
}

}  // namespace zarn
