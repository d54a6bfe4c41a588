#pragma once
// Base64 encoding, and decoding in the standard (+ /) and URL-safe (- _) alphabets, with or without "=" padding.
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

enum class base64Alphabet { standard, urlSafe };

// Carriage returns and line feeds are skipped anywhere; any other character outside the alphabet,
// misplaced padding or a length that cannot be whole fails the decoding. Unused low bits of the
// last character are not checked.
std::optional<std::string> decodeBase64(std::string_view text, base64Alphabet alphabet, bool padded);

// The standard alphabet with "=" padding.
std::string encodeBase64(std::string_view bytes);

}  // namespace zarn
