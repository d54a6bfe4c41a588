// Fuzz target: any bytes as "state.json", read as a start reads it and written back as a save
// writes it. Built with libFuzzer by scripts/fuzz.sh; replayed over the seed corpus by CTest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "state/store.h"

using zarn::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<zarn::state> read = zarn::readState(text);
    if (!read) return 0;
    // What a save writes reads back as the same record, and stays within the nesting limit.
    std::string written = zarn::encodeState(*read);
    check(zarn::jsonDepthWithin(written));
    std::optional<zarn::state> again = zarn::readState(written);
    check(again.has_value());
    check(zarn::encodeState(*again) == written);
    // Indentation grows with depth, and depth is bounded: the file cannot swell without bound
    // (a server read as {} is written with all its members).
    check(written.size() <= 1000 + 200 * size);
    return 0;
}
