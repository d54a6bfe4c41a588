#pragma once
// A blocking call given a deadline: name resolution has no time limit of its own.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace zarn {

// Runs work on a thread of its own and waits for its result until the deadline; nullopt when it
// has not finished by then (or no thread could be started). A late call cannot be cancelled: it
// runs to its end by itself and its result is dropped, so work must own everything it touches.
template <class Work>
auto callBefore(std::chrono::steady_clock::time_point deadline, Work work) -> std::optional<decltype(work())> {
    using value = decltype(work());
    auto promise = std::make_shared<std::promise<value>>();
    std::future<value> future = promise->get_future();
    try {
        std::thread([promise, work = std::move(work)]() mutable { promise->set_value(work()); }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    if (future.wait_until(deadline) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace zarn
