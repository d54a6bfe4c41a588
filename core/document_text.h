#pragma once
// The written form of the core's configuration document.
#include <string>

#include "base/json_text.h"

namespace zarn {

// Two spaces per level, one member or element per line, keys in byte order (sortedJSON keeps
// them sorted), <, > and & escaped, floating-point numbers in their shortest form and integral
// ones without a fraction, no line break at the end.
std::string documentText(const sortedJSON& value);

// A double as JavaScript and Go write it: the shortest digits that read back to the same
// value, fixed notation from 1e-6 up to 1e21, exponent notation ("1e+21", "1e-7") outside.
std::string shortestNumber(double value);

}  // namespace zarn
