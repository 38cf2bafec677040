// Tracker state and timer operations with a clock moved by the test: the
// timing cases, the activity score, the interval rule, the snapshot marks
// and the awaitable mutex.
#include "tracker/tracker.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <variant>
#include <vector>

#include "tracker_fakes.h"

namespace kestrova::tracker {
namespace {

using namespace std::chrono_literals;
using testing::ManualMonotonicClock;
using testing::run_to_completion;

// One step of a timing scenario: move the clock, or run a command and check
// what it answered.
struct Advance {
    std::chrono::milliseconds by;
};
struct Start {};
struct Stop {
    std::uint64_t expect_seconds;
};
struct Metrics {
    bool expect_tracking;
    std::uint64_t expect_elapsed;
};
using Step = std::variant<Advance, Start, Stop, Metrics>;

struct TimingCase {
    const char* name;
    std::vector<Step> steps;
};

// Expected values follow from whole-second truncation of the moved clock.
const TimingCase kTimingCases[] = {
    {"2.6 s into a session reports 2 (truncated, not rounded)",
     {Start{}, Advance{2600ms}, Metrics{true, 2}}},
    {"a 125.9 s session stops at 125, then the start time is cleared",
     {Start{}, Advance{125900ms}, Stop{125}, Metrics{false, 0}, Advance{10s}, Metrics{false, 0}}},
    {"a second start during a session restarts the clock",
     {Start{}, Advance{50s}, Metrics{true, 50}, Start{}, Metrics{true, 0}, Advance{3500ms},
      Metrics{true, 3}, Stop{3}}},
    {"stop before any start gives 0 and leaves the state idle",
     {Stop{0}, Metrics{false, 0}, Advance{5s}, Stop{0}}},
    {"metrics before any start are all zero", {Advance{7s}, Metrics{false, 0}}},
    {"a session just under one second reports 0", {Start{}, Advance{999ms}, Stop{0}}},
};

TEST(TrackerTiming, ScenariosWithMovedClock) {
    for (const auto& c : kTimingCases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<ManualMonotonicClock>();
        AppContext context(clock);
        for (const auto& step : c.steps) {
            if (auto* a = std::get_if<Advance>(&step)) {
                clock->advance(a->by);
            } else if (std::holds_alternative<Start>(step)) {
                run_to_completion([&] { return start_timer(context, std::nullopt); });
            } else if (auto* s = std::get_if<Stop>(&step)) {
                EXPECT_EQ(run_to_completion([&] { return stop_timer(context); }),
                          s->expect_seconds);
            } else if (auto* m = std::get_if<Metrics>(&step)) {
                TrackerMetrics got =
                    run_to_completion([&] { return get_tracker_metrics(context); });
                EXPECT_EQ(got.is_tracking, m->expect_tracking);
                EXPECT_EQ(got.elapsed_seconds, m->expect_elapsed);
                EXPECT_EQ(got.idle_seconds, 0u);
                EXPECT_EQ(got.mouse_events_count, 0u);
                EXPECT_EQ(got.keyboard_events_count, 0u);
                EXPECT_EQ(got.activity_score, 0u);
            }
        }
    }
}

TEST(TrackerMetricsJson, KeysInTheirOrder) {
    TrackerMetrics m;
    m.is_tracking = true;
    m.elapsed_seconds = 2;
    EXPECT_EQ(to_json(m).dump(),
              R"({"is_tracking":true,"elapsed_seconds":2,"idle_seconds":0,)"
              R"("mouse_events_count":0,"keyboard_events_count":0,"activity_score":0})");
    // Where input is not counted the zero counts say so.
    m.input_counted = false;
    EXPECT_EQ(to_json(m).dump(),
              R"({"is_tracking":true,"elapsed_seconds":2,"idle_seconds":0,)"
              R"("mouse_events_count":0,"keyboard_events_count":0,"activity_score":0,)"
              R"("input_counted":false})");
}

TEST(TrackerMetrics, ReportWhetherInputIsCounted) {
    AppContext context;
    EXPECT_TRUE(run_to_completion([&] { return get_tracker_metrics(context); }).input_counted);
    input_not_counted.store(true);
    EXPECT_FALSE(run_to_completion([&] { return get_tracker_metrics(context); }).input_counted);
    input_not_counted.store(false);
}

struct ScoreCase {
    const char* name;
    bool tracking;
    std::uint64_t mouse, keyboard, elapsed;
    int expected;
};

// Worked by hand: minutes = max(elapsed / 60, 0.5), raw = events / minutes * 2.2,
// clamped to [15, 100], rounded half away from zero.
const ScoreCase kScoreCases[] = {
    {"30 events in one minute: raw 66", true, 20, 10, 60, 66},
    {"1 event at 0 s: raw 4.4 lifted to 15", true, 1, 0, 0, 15},
    {"3 events at 10 s: divisor held at 0.5, raw 13.2", true, 0, 3, 10, 15},
    {"25 events at 30 s: raw 110 capped", true, 25, 0, 30, 100},
    {"no events at any time", true, 0, 0, 3600, 0},
    {"no events at 0 s", true, 0, 0, 0, 0},
    {"flag false with events", false, 30, 30, 60, 0},
    {"raw 40.333 rounds down: 11 events in 36 s", true, 11, 0, 36, 40},
    // 15 / 2 * 2.2 is 16.5 exactly in double precision: halves go away from
    // zero (17), not to even (16).
    {"raw 16.5 rounds up: 15 events in 120 s", true, 10, 5, 120, 17},
};

TEST(TrackerActivityScore, Table) {
    for (const auto& c : kScoreCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(activity_score(c.tracking, c.mouse, c.keyboard, c.elapsed), c.expected);
    }
}

TEST(TrackerInterval, BaseIntervalRule) {
    const struct {
        std::optional<std::uint64_t> given;
        std::uint64_t expected;
    } cases[] = {{std::nullopt, 180},     {0, 10}, {5, 10}, {9, 10}, {10, 10}, {11, 11}, {600, 600},
                 {UINT64_MAX, UINT64_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given ? std::to_string(*c.given) : "none");
        EXPECT_EQ(base_interval_seconds(c.given), c.expected);
        AppContext context;
        EXPECT_EQ(run_to_completion([&] { return start_timer(context, c.given); }), c.expected);
    }
}

TEST(TrackerSnapshot, DifferencesAgainstThePreviousCall) {
    AppContext context;
    // Counters at 0 (nothing counts input): [0, 0] twice in a row.
    EXPECT_EQ(snapshot_interval(context), (std::array<std::uint64_t, 2>{0, 0}));
    EXPECT_EQ(snapshot_interval(context), (std::array<std::uint64_t, 2>{0, 0}));

    // The arithmetic with counters that moved, and marks ahead of the
    // counters (floored, never wrapped round).
    mouse_events_total = 7;
    keyboard_events_total = 3;
    EXPECT_EQ(snapshot_interval(context), (std::array<std::uint64_t, 2>{7, 3}));
    mouse_events_total = 9;
    EXPECT_EQ(snapshot_interval(context), (std::array<std::uint64_t, 2>{2, 0}));
    context.shared()->keyboard_events_at_snapshot->store(100);
    EXPECT_EQ(snapshot_interval(context), (std::array<std::uint64_t, 2>{0, 0}));

    // start_timer zeroes counters and marks.
    run_to_completion([&] { return start_timer(context, std::nullopt); });
    EXPECT_EQ(mouse_events_total.load(), 0u);
    EXPECT_EQ(keyboard_events_total.load(), 0u);
    EXPECT_EQ(context.shared()->mouse_events_at_snapshot->load(), 0u);
    EXPECT_EQ(context.shared()->keyboard_events_at_snapshot->load(), 0u);
    EXPECT_EQ(snapshot_interval(context), (std::array<std::uint64_t, 2>{0, 0}));
}

TEST(TrackerConcurrency, FlagChangesBeforeTheMutexIsFree) {
    // While someone holds the mutex, stop_timer has already lowered the flag
    // (the schedulers' stop signal) even though it cannot finish yet.
    asio::thread_pool pool(2);
    AppContext context;
    run_to_completion([&] { return start_timer(context, std::nullopt); });

    std::promise<void> locked;
    std::promise<void> release;
    auto release_future = release.get_future().share();
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
            auto held = co_await context.shared()->started_at->mutex.lock();
            locked.set_value();
            release_future.wait();  // test only: keep the mutex taken
        },
        asio::detached);
    locked.get_future().wait();

    auto stopped = asio::co_spawn(pool, stop_timer(context), asio::use_future);
    for (int i = 0; i < 1000 && context.shared()->is_tracking->load(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(context.shared()->is_tracking->load());
    EXPECT_NE(stopped.wait_for(0ms), std::future_status::ready);
    release.set_value();
    stopped.get();
    pool.join();
}

TEST(TrackerConcurrency, WaitingForTheMutexHoldsNoThread) {
    // A one-thread runtime: a task waiting for the mutex must leave the
    // thread free for other work, including the task that releases it.
    asio::io_context io;
    AppContext context;
    std::vector<std::string> order;
    std::optional<AsyncMutex::Held> first;

    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            first.emplace(co_await context.shared()->started_at->mutex.lock());
            order.push_back("holder locked");
        },
        asio::detached);
    io.run();
    io.restart();

    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            TrackerMetrics m = co_await get_tracker_metrics(context);
            order.push_back("metrics done");
            (void)m;
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            order.push_back("other work ran");
            first.reset();  // releases the mutex
            co_return;
        },
        asio::detached);
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"holder locked", "other work ran", "metrics done"}));
}

TEST(TrackerConcurrency, MutexExcludesAcrossWorkerThreads) {
    // Holders suspend inside the critical section (a post back to the pool),
    // so any lack of exclusion shows up as two holders inside at once.
    asio::thread_pool pool(4);
    AsyncMutex mutex;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    int counter = 0;  // guarded by mutex only
    std::vector<std::future<void>> done;
    for (int i = 0; i < 400; ++i) {
        done.push_back(asio::co_spawn(
            pool,
            [&]() -> asio::awaitable<void> {
                auto held = co_await mutex.lock();
                if (inside.fetch_add(1) != 0) overlaps++;
                const int seen = counter;
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                counter = seen + 1;
                inside.fetch_sub(1);
            },
            asio::use_future));
    }
    for (auto& d : done) d.get();
    pool.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, 400);
}

}  // namespace
}  // namespace kestrova::tracker
