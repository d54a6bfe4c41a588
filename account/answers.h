#pragma once
// Decoding the account backend's answers.
#include <string_view>

#include "base/result.h"
#include "state/backend_answers.h"

namespace zarn {

// Keys match fields without regard to letter case, later members overwrite earlier ones, unknown
// keys are ignored and null leaves a field empty. A body that is not one JSON object, one nested
// deeper than kMaxJSONDepth, or a field of the wrong type, is an error. Bytes that are not UTF-8
// read as U+FFFD; a routing rule that is not an object is dropped alone; a join code's lifetime
// is clamped to 0 .. one day.
result<codeAnswer> decodeCodeAnswer(std::string_view body);
result<startAnswer> decodeStartAnswer(std::string_view body);
// Decodes the first JSON value of the body; whatever follows it is ignored.
result<routingAnswer> decodeRoutingAnswer(std::string_view body);

}  // namespace zarn
