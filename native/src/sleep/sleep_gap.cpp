#include "sleep/sleep_gap.h"

namespace kestrova::sleep {

std::optional<FoundSleep> SleepGapDetector::check(ClockReading reading) {
    const std::optional<ClockReading> previous = last_;
    last_ = reading;
    if (!previous) return std::nullopt;
    // The growth of (boottime - monotonic): time that passed for the first
    // clock only. Negative only for readings out of order; never a sleep.
    const auto gap =
        (reading.boottime - previous->boottime) - (reading.monotonic - previous->monotonic);
    if (gap < kMinimumSleep) return std::nullopt;
    return FoundSleep{
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(gap).count()),
        *previous};
}

}  // namespace kestrova::sleep
