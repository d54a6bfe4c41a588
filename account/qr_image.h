#pragma once
// The sign-in QR image: a QR code drawn as a PNG.
#include <string>
#include <string_view>

#include "base/result.h"

namespace zarn {

// The text as a QR code at error-correction level M in the smallest version that holds it, drawn
// 512 × 512 pixels, black modules on white, with a quiet zone of four modules; PNG bytes.
result<std::string> qrPng(std::string_view text);

// "data:image/png;base64,…" of the QR image of "derozediz://join?c=" + code, the code unchanged.
result<std::string> loginQR(std::string_view code);

}  // namespace zarn
