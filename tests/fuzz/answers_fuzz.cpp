// Fuzz target: any bytes as each of the backend's answers.
// Built with libFuzzer by scripts/fuzz.sh; replayed over the seed corpus by CTest.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "account/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)zarn::decodeCodeAnswer(text);
    (void)zarn::decodeStartAnswer(text);
    if (auto routing = zarn::decodeRoutingAnswer(text)) {
        for (const auto& rule : routing->RuDirect)
            if (rule.empty() || rule.front() != '{' || rule.back() != '}') __builtin_trap();
        for (const auto& rule : routing->Common)
            if (rule.empty() || rule.front() != '{' || rule.back() != '}') __builtin_trap();
    }
    return 0;
}
