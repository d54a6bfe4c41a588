// Fuzz target: any bytes as the backend's routing answer, taken through the configuration
// document that the next connect writes, with the switch on and off. Built with libFuzzer by
// scripts/fuzz.sh; replayed over the seed corpus by CTest.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "account/answers.h"
#include "core/config.h"
#include "fuzz_check.h"

using zarn::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    zarn::result<zarn::routingAnswer> routing = zarn::decodeRoutingAnswer(text);
    if (!routing) return 0;
    const zarn::server chosen{.Tag = "srv-0", .Protocol = "vless", .Address = "127.0.0.1", .Port = 443,
                              .ID = "b831381d-6324-4d53-ad4f-8cda48b30811", .Network = "tcp", .Security = "none"};
    for (bool ruDirect : {true, false}) {
        zarn::result<std::string> document = zarn::buildConfig(&*routing, chosen, ruDirect);
        check(document.has_value());
        // The core gets one JSON object with its five members. A rule sits one level deeper in it
        // than in the answer (routing, rules, the rule against the answer, common, the rule).
        check(zarn::jsonDepthWithin(*document, zarn::kMaxJSONDepth + 1));
        zarn::sortedJSON parsed = zarn::sortedJSON::parse(*document, nullptr, false);
        check(parsed.is_object() && parsed.size() == 5);
        check(parsed["routing"]["rules"].is_array());
    }
    return 0;
}
