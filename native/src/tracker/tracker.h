// Tracker state of the native core: whether a session runs and since when,
// the process-wide input-event counters, and the timer operations behind the
// commands start_timer, stop_timer, get_tracker_metrics and
// snapshot_interval.
//
// Threads: start_timer, stop_timer and get_tracker_metrics are coroutines
// meant for the async runtime's worker threads; several may run at once and
// exclude each other only through the awaitable mutex over started_at.
// snapshot_interval is a plain call for the main thread and takes no lock.
// None of them fails.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "tracker/async_mutex.h"
#include "tracker/clock.h"

namespace kestrova::tracker {

// State shared by AppContext and every screenshot scheduler task; each member
// is itself shared so that it can be handed out separately.
struct TrackerShared {
    // A session runs. Written only with sequentially consistent exchanges;
    // the schedulers' only stop signal.
    std::shared_ptr<std::atomic<bool>> is_tracking = std::make_shared<std::atomic<bool>>(false);

    // Number of the current session: raised by every start and every stop.
    // A scheduler task belongs to the session it was spawned for and ends at
    // its first wake-up that finds another number, so a stop ends it for
    // good and a start never revives it.
    std::shared_ptr<std::atomic<std::uint64_t>> session =
        std::make_shared<std::atomic<std::uint64_t>>(0);

    // When the running session started; empty when none runs. Read and
    // written only while started_at_mutex is held.
    struct StartedAt {
        AsyncMutex mutex;
        std::optional<MonotonicClock::time_point> value;
    };
    std::shared_ptr<StartedAt> started_at = std::make_shared<StartedAt>();

    // Counter values taken by the previous snapshot_interval.
    std::shared_ptr<std::atomic<std::uint64_t>> mouse_events_at_snapshot =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> keyboard_events_at_snapshot =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Input events counted since the last start_timer. The input counter
// (activity module) adds to them while a session runs; start_timer resets
// them, the metrics and snapshot operations read them.
extern std::atomic<std::uint64_t> mouse_events_total;
extern std::atomic<std::uint64_t> keyboard_events_total;
// Set by the input counter once it knows that this desktop does not let it
// observe global input (the totals then stay 0 without meaning "no input").
extern std::atomic<bool> input_not_counted;

// The one tracker state of the process, handed to every command that needs
// it. The clock is the seam through which tests move time.
class AppContext {
  public:
    explicit AppContext(
        std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyClock>());
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    const std::shared_ptr<TrackerShared>& shared() const { return shared_; }
    const MonotonicClock& clock() const { return *clock_; }

  private:
    std::shared_ptr<const MonotonicClock> clock_;
    std::shared_ptr<TrackerShared> shared_;
};

struct TrackerMetrics {
    bool is_tracking = false;
    std::uint64_t elapsed_seconds = 0;
    std::uint64_t idle_seconds = 0;  // no idle detection: always 0
    std::uint64_t mouse_events_count = 0;
    std::uint64_t keyboard_events_count = 0;
    std::uint8_t activity_score = 0;
    // False where the desktop does not let the tracker count input: the
    // counts and the score are then 0 because nothing is measured.
    bool input_counted = true;
};

// Keys in the order is_tracking, elapsed_seconds, idle_seconds,
// mouse_events_count, keyboard_events_count, activity_score, then
// "input_counted": false only where input is not counted (the record is
// unchanged where it is).
nlohmann::ordered_json to_json(const TrackerMetrics& metrics);

// Scheduler base interval for a start_timer argument: 180 when none was
// given, otherwise at least 10.
std::uint64_t base_interval_seconds(std::optional<std::uint64_t> interval_seconds);

// Activity score: 0 when the flag is false or no event was counted; otherwise
// events per minute (at least half a minute) times 2.2, capped at 100, lifted
// to 15, rounded half away from zero.
std::uint8_t activity_score(bool is_tracking, std::uint64_t mouse_events,
                            std::uint64_t keyboard_events, std::uint64_t elapsed_seconds);

// Whole seconds from `from` to `to`, truncated; 0 when `to` is earlier.
std::uint64_t whole_seconds_between(MonotonicClock::time_point from, MonotonicClock::time_point to);

// What start_session() began: the scheduler's base interval and the number
// of the new session (see TrackerShared::session).
struct SessionStart {
    std::uint64_t base_interval_seconds = 0;
    std::uint64_t session = 0;
};

// Marks a session as running from now and zeroes the counters and snapshot
// marks. Spawning the scheduler for the returned session is the caller's
// step; a session started while another runs replaces it.
asio::awaitable<SessionStart> start_session(AppContext& context,
                                            std::optional<std::uint64_t> interval_seconds);

// start_session() for callers that need only the base interval.
asio::awaitable<std::uint64_t> start_timer(AppContext& context,
                                           std::optional<std::uint64_t> interval_seconds);

// Ends the session; returns the whole seconds it ran (0 if none ran).
asio::awaitable<std::uint64_t> stop_timer(AppContext& context);

asio::awaitable<TrackerMetrics> get_tracker_metrics(AppContext& context);

// [mouse, keyboard] events since the previous call, each floored at 0.
std::array<std::uint64_t, 2> snapshot_interval(AppContext& context);

}  // namespace kestrova::tracker
