#pragma once
// The account backend's three answer records. The routing rules are held in memory for the whole run,
// so the records live below the code that fetches and uses them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace zarn
