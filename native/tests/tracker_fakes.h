// Shared test helpers for tracker-based tests: a monotonic clock that only
// moves when the test says so, and a way to run one coroutine to completion.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "tracker/clock.h"

namespace kestrova::testing {

class ManualMonotonicClock final : public tracker::MonotonicClock {
  public:
    time_point now() const override { return time_point(std::chrono::nanoseconds(ns_.load())); }
    void advance(std::chrono::nanoseconds by) { ns_ += by.count(); }

  private:
    // Starts well away from zero so that "earlier than start" is representable.
    std::atomic<std::int64_t> ns_{1'000'000'000'000};
};

// Runs `make()`'s awaitable on a private io_context until it finishes.
template <typename Make>
auto run_to_completion(Make make) {
    using T = typename decltype(make())::value_type;
    asio::io_context io;
    std::optional<T> result;
    std::exception_ptr error;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result.emplace(co_await make()); },
        [&](std::exception_ptr e) { error = e; });
    io.run();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

}  // namespace kestrova::testing
