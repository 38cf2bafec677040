// Finding a sleep afterwards from two clocks: CLOCK_BOOTTIME advances while
// the system is suspended, CLOCK_MONOTONIC does not, so the difference
// between them grows by exactly the time spent asleep and by nothing else
// (a stopped or descheduled process sees both advance alike).
//
// Platform-free: the clocks come through ClockPair, so tests move them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrova::sleep {

// One reading of both clocks, as durations since their own origins.
struct ClockReading {
    std::chrono::nanoseconds boottime{0};
    std::chrono::nanoseconds monotonic{0};
};

class ClockPair {
  public:
    virtual ~ClockPair() = default;
    // Thread-safe.
    virtual ClockReading now() const = 0;
};

// A sleep found between two checks.
struct FoundSleep {
    // Whole seconds asleep (truncated).
    std::uint64_t slept_seconds = 0;
    // The check before the sleep: the sleep began after it.
    ClockReading began_after;
};

// Compares each reading with the previous one. Meant to be fed once a second
// while a session runs; not thread-safe (one owner).
class SleepGapDetector {
  public:
    // A gap shorter than this is not reported as a sleep.
    static constexpr std::chrono::seconds kMinimumSleep{60};

    // Forgets the previous reading and starts comparing from `reading`, so
    // that a sleep before it (say, between two sessions) is never reported.
    void restart(ClockReading reading) { last_ = reading; }

    // The sleep between the previous reading and this one, when the two
    // clocks drifted apart by kMinimumSleep or more since it; empty
    // otherwise, and for the first reading after construction. This reading
    // becomes the previous one either way.
    std::optional<FoundSleep> check(ClockReading reading);

  private:
    std::optional<ClockReading> last_;
};

}  // namespace kestrova::sleep
