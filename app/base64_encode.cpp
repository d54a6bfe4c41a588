/*
 * Encodes bytes in groups of three, each giving four characters of six bits.
 */
#include "app/base64_encode.h"

#include <cstdint>

namespace zarn {

std::string encodeBase64(std::string_view bytes) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::size_t taken = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i)
            group = group << 8 | (i < taken ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        // A group of n bytes gives n + 1 letters and is then padded: the single byte "M" becomes
        // "TQ==".
        for (std::size_t i = 0; i < 4; ++i)
            text += i <= taken ? alphabet[group >> (18 - 6 * i) & 0x3f] : '=';
    }
    return text;
}

}  // namespace zarn
