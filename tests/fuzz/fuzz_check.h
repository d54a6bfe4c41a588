#pragma once
// A property a fuzz target asserts: a broken one stops the run where libFuzzer records the input.

namespace zarn::fuzzing {

inline void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace zarn::fuzzing
