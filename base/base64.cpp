/*
 * Turns base64 text into bytes and back. Decoding looks each character up in a 256-entry table
 * made at compile time for the chosen alphabet, gathers six bits at a time and writes three bytes
 * per full group of four; a short last group is written only after the padding has been checked.
 * Encoding takes three bytes to four characters and does not use the tables.
 */
#include "base/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace zarn {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeTable(char c62, char c63) {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<std::uint8_t>(i);
        table['a' + i] = static_cast<std::uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(52 + i);
    table[static_cast<unsigned char>(c62)] = 62;
    table[static_cast<unsigned char>(c63)] = 63;
    return table;
}

constexpr auto kStandard = makeTable('+', '/');
constexpr auto kURLSafe = makeTable('-', '_');

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text, base64Alphabet alphabet, bool padded) {
    const auto& table = alphabet == base64Alphabet::standard ? kStandard : kURLSafe;
    std::string out;
    // The 2 is for a short last group: seven characters give 3 + 2 bytes.
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;  // characters in the current group of four
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (isLineBreak(c)) continue;
        if (c == '=') break;
        // Without the cast a byte above 0x7F could be a negative index where char is signed.
        std::uint8_t value = table[static_cast<unsigned char>(c)];
        if (value == kInvalid) return std::nullopt;
        bits = bits << 6 | value;
        if (++count == 4) {
            out += static_cast<char>(bits >> 16);
            out += static_cast<char>(bits >> 8);
            out += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    if (i < text.size()) {
        // Padding: the group must hold two or three characters and be filled up to four with "=".
        if (!padded || count < 2) return std::nullopt;
        int needed = 4 - count;
        for (; i < text.size() && needed > 0; ++i) {
            if (isLineBreak(text[i])) continue;
            if (text[i] != '=') return std::nullopt;
            --needed;
        }
        if (needed > 0) return std::nullopt;
        // After the padding only line breaks may follow.
        for (; i < text.size(); ++i)
            if (!isLineBreak(text[i])) return std::nullopt;
    } else if (count != 0 && (padded || count == 1)) {
        // One character left over carries six bits, too few for a byte.
        return std::nullopt;
    }
    // Two characters hold 12 bits, the low 4 unused: "QQ" gives 16 << 6 | 16 = 1040, and 1040 >> 4
    // is 65, "A".
    if (count == 2) out += static_cast<char>(bits >> 4);
    if (count == 3) {
        out += static_cast<char>(bits >> 10);
        out += static_cast<char>(bits >> 2);
    }
    return out;
}

std::string encodeBase64(std::string_view bytes) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::size_t taken = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i)
            group = group << 8 | (i < taken ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        // The bytes taken fill one character more than their number, and "=" fills the rest: one
        // byte gives two characters and "==".
        for (std::size_t i = 0; i < 4; ++i)
            text += i <= taken ? alphabet[group >> (18 - 6 * i) & 0x3f] : '=';
    }
    return text;
}

}  // namespace zarn
