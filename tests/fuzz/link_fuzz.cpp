// Fuzz target: any bytes as a subscription document, as one share link and as a remark.
// Built with libFuzzer by scripts/fuzz.sh; replayed over the seed corpus by CTest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/share_link.h"
#include "account/subscription.h"
#include "fuzz_check.h"

using zarn::fuzzing::check;

namespace {

void checkServer(const zarn::server& s) {
    check(s.Protocol == "vless" || s.Protocol == "trojan");
    check(!s.Network.empty() && !s.Security.empty());
    check(s.Port >= 0 && s.Ping == 0);
    check(!s.SNI.empty() || (s.Host.empty() && s.Address.empty()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto servers = zarn::parseSubscription(text)) {
        check(!servers->empty());
        for (std::size_t i = 0; i < servers->size(); ++i) {
            check((*servers)[i].Tag == "srv-" + std::to_string(i));
            checkServer((*servers)[i]);
        }
    }
    if (auto link = zarn::parseLink(text)) {
        check(link->Tag.empty());
        checkServer(*link);
    }
    std::string remark = zarn::trimRemark(text);
    check(remark.size() <= text.size());
    return 0;
}
