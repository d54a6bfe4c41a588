#pragma once
// Errors travel as values beside results; nothing is thrown across module boundaries.
#include <expected>
#include <string>
#include <utility>

namespace zarn {

struct error {
    std::string message;
};

template <class T>
using result = std::expected<T, error>;

// An operation that returns nothing but may fail.
using status = std::expected<void, error>;

inline std::unexpected<error> fail(std::string message) {
    return std::unexpected<error>(error{std::move(message)});
}

// Wraps an inner error behind a prefix of the caller's, e.g. "конфигурация не собралась: ".
inline std::unexpected<error> wrap(const std::string& prefix, const error& inner) {
    return fail(prefix + inner.message);
}

}  // namespace zarn
