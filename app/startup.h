#pragma once

namespace zarn {

// The whole life of the program: start-up in its fixed order, then serving the interface.
// Never returns; the process ends with status 0, or 1 after a start-up failure.
[[noreturn]] void runApp();

}  // namespace zarn
