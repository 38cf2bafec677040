// Monotonic clock seam of the tracker. The session clock reads time only
// through this interface, so tests move time instead of sleeping.
#pragma once

#include <chrono>

namespace kestrova::tracker {

class MonotonicClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~MonotonicClock() = default;
    // Thread-safe; never goes backwards for the real clock.
    virtual time_point now() const = 0;
};

// The process's steady clock.
class SteadyClock final : public MonotonicClock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace kestrova::tracker
