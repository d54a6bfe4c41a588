#pragma once
// The account backend's three answer records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.h"

namespace zarn {

struct codeAnswer {
    std::string Status;
    std::string Code;
    std::int64_t TTLSeconds = 0;
    std::string Message;
};

struct startAnswer {
    std::string Status;
    std::string SubscriptionURL;
    std::string SubscriptionName;
    std::string Username;
    std::optional<std::int64_t> DaysLeft;
    std::int64_t RoutingVersion = 0;
    std::string Message;
};

struct routingSettings {
    std::string DomainStrategy;
    std::vector<std::string> DirectDNS;
};

// The routing rules; each rule is kept as the raw JSON text it arrived as.
struct routingAnswer {
    std::int64_t Version = 0;
    routingSettings Settings;
    std::vector<std::string> RuDirect;
    std::vector<std::string> Common;
};

// Keys match fields without regard to letter case, later members overwrite earlier ones, unknown
// keys are ignored and null leaves a field empty. A body that is not one JSON object, or a field
// of the wrong type, is an error.
result<codeAnswer> decodeCodeAnswer(std::string_view body);
result<startAnswer> decodeStartAnswer(std::string_view body);
// Decodes the first JSON value of the body; whatever follows it is ignored.
result<routingAnswer> decodeRoutingAnswer(std::string_view body);

}  // namespace zarn
