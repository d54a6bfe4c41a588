/*
 * Writes a JSON tree by recursive descent, every level appending to one shared string.
 * Floating-point numbers go through shortestNumber, while keys and the other scalars use the
 * library's own dump. Markup is escaped once over the finished text, which is possible because <,
 * > and & occur in JSON only inside strings.
 */
#include "core/document_text.h"

#include <charconv>
#include <cmath>

namespace zarn {

std::string shortestNumber(double value) {
    if (!std::isfinite(value)) return "null";  // JSON has no such numbers
    double magnitude = std::fabs(value);
    // Zero is kept out of the exponent branch, since it lies below 1e-6 and would otherwise print
    // as "0e+00". 1e20 still gets all its digits, 1e21 becomes "1e+21".
    bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                   exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // "1e-07" -> "1e-7", as the other writers of this form do.
    if (auto e = text.find("e-0"); e != std::string::npos && e + 3 < text.size()) text.erase(e + 2, 1);
    if (auto e = text.find("e+0"); e != std::string::npos && e + 3 < text.size()) text.erase(e + 2, 1);
    return text;
}

namespace {

void write(const sortedJSON& value, int depth, std::string& out) {
    auto newline = [&out](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    switch (value.type()) {
        case sortedJSON::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                // The key is wrapped as a JSON string so that dump quotes and escapes it; invalid
                // UTF-8 is replaced instead of throwing.
                out += sortedJSON(key).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
                out += ": ";
                write(member, depth + 1, out);
            }
            newline(depth);
            out += '}';
            return;
        }
        case sortedJSON::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                write(element, depth + 1, out);
            }
            newline(depth);
            out += ']';
            return;
        }
        // The library's dump would print 2.0 with its fraction; this way it comes out as "2".
        case sortedJSON::value_t::number_float:
            out += shortestNumber(value.get<double>());
            return;
        default:
            out += value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    }
}

}  // namespace

std::string documentText(const sortedJSON& value) {
    std::string out;
    write(value, 0, out);
    return escapeMarkup(out);
}

}  // namespace zarn
