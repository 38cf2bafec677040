// ScreenshotScheduler: the delay rule, and the life of scheduler tasks with
// time moved by the test (no real sleeping). The runtime is a single-thread
// io_context, which also shows that sleeping tasks hold no thread: several
// run side by side on that one thread.
#include "main/scheduler.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "scheduler_fakes.h"

namespace kestrova::app {
namespace {

using namespace std::chrono_literals;
using testing::ManualSleeper;
using testing::ManualWallClock;
using testing::RecordingAppHandle;

// A wall-clock reading some time after the epoch whose sub-second part is
// `nanos`.
std::chrono::system_clock::time_point wall_at(std::int64_t nanos) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(1'766'000'000) + std::chrono::nanoseconds(nanos)));
}

std::set<std::uint64_t> delays_over_residues(std::uint64_t base, std::int64_t step) {
    std::set<std::uint64_t> seen;
    for (std::int64_t n = 0; n < 600; n += step) {
        seen.insert(screenshot_delay_seconds(base, delay_factor(wall_at(n))));
    }
    return seen;
}

// ---- the delay rule ------------------------------------------------------------
// Expected values worked by hand: base × (0.35 … 0.949), rounded half away
// from zero, at least 10.
TEST(SchedulerDelay, SmallestBaseIsAlwaysTen) {
    EXPECT_EQ(delays_over_residues(10, 1), (std::set<std::uint64_t>{10}));  // 10 × 0.949 → 9 → 10
}

TEST(SchedulerDelay, HalfRoundsAwayFromZero) {
    EXPECT_EQ(screenshot_delay_seconds(30, delay_factor(wall_at(0))), 11u);        // 10.5
    EXPECT_EQ(screenshot_delay_seconds(30, delay_factor(wall_at(600 * 7))), 11u);  // n mod 600 = 0
}

TEST(SchedulerDelay, RangesOfTheCommonBases) {
    const struct { std::uint64_t base, lo, hi; } cases[] = {{180, 63, 171}, {600, 210, 569}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto seen = delays_over_residues(c.base, 1);
        EXPECT_EQ(*seen.begin(), c.lo);
        EXPECT_EQ(*seen.rbegin(), c.hi);
    }
}

TEST(SchedulerDelay, HundredNanosecondClockGivesSixDelays) {
    EXPECT_EQ(delays_over_residues(180, 100), (std::set<std::uint64_t>{63, 81, 99, 117, 135, 153}));
}

TEST(SchedulerDelay, FactorUsesTheSubSecondNanoseconds) {
    EXPECT_DOUBLE_EQ(delay_factor(wall_at(599)), 0.35 + 0.599);
    EXPECT_DOUBLE_EQ(delay_factor(wall_at(999'999'999)), 0.35 + 0.399);  // 999999999 mod 600 = 399
    // Whole seconds do not matter, only the part below one second.
    EXPECT_DOUBLE_EQ(delay_factor(wall_at(1234)), delay_factor(wall_at(1234) + 5s));
}

TEST(SchedulerDelay, ClockBeforeTheEpochGivesTheSmallestFactor) {
    const auto before =
        std::chrono::system_clock::time_point(-std::chrono::microseconds(1'234'567));
    EXPECT_DOUBLE_EQ(delay_factor(before), 0.35);
    EXPECT_EQ(screenshot_delay_seconds(180, delay_factor(before)), 63u);
}

// ---- tasks ----------------------------------------------------------------------
struct SchedBench {
    asio::io_context io;
    std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>();
    std::shared_ptr<ManualWallClock> wall = std::make_shared<ManualWallClock>();
    std::shared_ptr<tracker::TrackerShared> tracker = std::make_shared<tracker::TrackerShared>();
    RecordingAppHandle app;
    std::vector<std::string> lines;

    SchedBench() {
        wall->value = wall_at(0);  // factor 0.35 until a test changes it
        app.clock = [this] { return sleeper->now(); };
    }

    // What start_timer does: the flag up, a new session number, its task.
    void start(std::uint64_t base) {
        tracker->is_tracking->exchange(true);
        const std::uint64_t session = tracker->session->fetch_add(1) + 1;
        SchedulerEnvironment env;
        env.wall_clock = wall;
        env.sleeper = sleeper;
        env.print_line = [this](std::string_view line) { lines.emplace_back(line); };
        ScreenshotScheduler::spawn(io.get_executor(), app, tracker, base, session, env);
        io.restart();
        io.poll();
    }
    // What stop_timer does.
    void stop() {
        tracker->is_tracking->exchange(false);
        tracker->session->fetch_add(1);
    }

    // Moves time one second at a time up to `t`, letting due tasks run.
    void run_until(std::chrono::seconds t) {
        while (sleeper->now() < t) {
            sleeper->advance(1s);
            io.restart();
            io.poll();
        }
    }
    std::vector<std::int64_t> tick_times() const {
        std::vector<std::int64_t> times;
        for (const auto& e : app.emitted) {
            EXPECT_EQ(e.event, "screenshot_tick");
            EXPECT_TRUE(e.payload.is_null());
            times.push_back(e.at.count());
        }
        return times;
    }
};

// The line names the base interval only: the drawn delay, printed, would
// tell the moment of the next screenshot.
std::string next_line(std::uint64_t base) {
    return "[Screenshot Scheduler] 🎲 Next anti-cheat randomized screenshot (base interval: " +
           std::to_string(base) + "s)...";
}
std::string emit_line(std::uint64_t delay) {
    return "[Screenshot Scheduler] 📸 Emitting randomized screenshot trigger (" +
           std::to_string(delay) + "s moment)...";
}

TEST(SchedulerTask, TicksAfterTwoSecondsPlusEachDelayWithItsLines) {
    SchedBench b;
    b.start(30);  // delay 11 while n mod 600 = 0
    b.run_until(1s);
    EXPECT_TRUE(b.lines.empty()) << "nothing during the first 2 s";
    b.run_until(2s);
    EXPECT_EQ(b.lines, (std::vector<std::string>{next_line(30)}));
    b.wall->value = wall_at(500);  // drawn afresh: 30 × 0.85 = 25.5 → 26
    b.run_until(13s);
    EXPECT_EQ(b.tick_times(), (std::vector<std::int64_t>{13}));
    b.run_until(39s);
    EXPECT_EQ(b.tick_times(), (std::vector<std::int64_t>{13, 39}));
    EXPECT_EQ(b.lines, (std::vector<std::string>{next_line(30), emit_line(11), next_line(30),
                                                 emit_line(26), next_line(30)}));
}

TEST(SchedulerTask, StopWithinTheFirstTwoSeconds) {
    SchedBench b;
    b.start(30);
    b.run_until(1s);
    b.stop();
    b.run_until(60s);
    EXPECT_TRUE(b.lines.empty());
    EXPECT_TRUE(b.app.emitted.empty());
    EXPECT_EQ(b.sleeper->sleeping(), 0u) << "the task ended";
}

TEST(SchedulerTask, StopDuringADelayGivesNoTickAtItsEnd) {
    SchedBench b;
    b.start(30);
    b.run_until(5s);  // inside the first delay (2 s to 13 s)
    b.stop();
    b.run_until(12s);
    EXPECT_EQ(b.sleeper->sleeping(), 1u) << "sleeps out its delay";
    b.run_until(60s);
    EXPECT_EQ(b.lines, (std::vector<std::string>{next_line(30)}));
    EXPECT_TRUE(b.app.emitted.empty());
    EXPECT_EQ(b.sleeper->sleeping(), 0u);
}

TEST(SchedulerTask, StopAndStartWithinOneDelayEndsTheOlderTask) {
    SchedBench b;
    b.start(30);  // would tick at 13, 24, ...
    b.run_until(5s);
    b.stop();
    b.start(10);  // from 5 s: first check at 7, delay 10: ticks at 17, 27, ...
    b.run_until(13s);
    EXPECT_TRUE(b.app.emitted.empty()) << "the stopped session's task emitted";
    b.run_until(27s);
    EXPECT_EQ(b.tick_times(), (std::vector<std::int64_t>{17, 27}));
    EXPECT_EQ(b.sleeper->sleeping(), 1u) << "only the new session's task lives";
    b.stop();
    b.run_until(60s);
    EXPECT_EQ(b.tick_times().size(), 2u);
    EXPECT_EQ(b.sleeper->sleeping(), 0u);
}

TEST(SchedulerTask, StartWhileTrackingReplacesTheRunningTask) {
    SchedBench b;
    b.start(30);  // delay 11: would tick at 13, 24, 35, 46
    b.start(60);  // delay 21: 23, 44
    b.run_until(46s);
    EXPECT_EQ(b.tick_times(), (std::vector<std::int64_t>{23, 44}));
    EXPECT_EQ(b.sleeper->sleeping(), 1u);
    b.stop();
    b.run_until(120s);
    EXPECT_EQ(b.tick_times().size(), 2u);
    EXPECT_EQ(b.sleeper->sleeping(), 0u);
}

// An hour at a 600 s interval, factor 0.35 (delay 210): one task ticks
// every 210 s from 2 s after its start, so 17 ticks in the hour. Quick stops
// and starts (the window's Stop and Start, or Resume after a sleep) must
// leave one schedule, not one per start.
TEST(SchedulerTask, QuickStopsAndStartsLeaveOneSchedule) {
    const struct {
        const char* name;
        int restarts;
    } cases[] = {{"one start", 0}, {"one stop and start", 1}, {"five stops and starts", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchedBench b;
        b.start(600);
        for (int i = 0; i < c.restarts; ++i) {
            b.run_until(std::chrono::seconds(1 + i));
            b.stop();
            b.start(600);
        }
        const auto started = b.sleeper->now();
        b.run_until(started + 3600s);
        EXPECT_EQ(b.tick_times().size(), 17u);
        EXPECT_EQ(b.sleeper->sleeping(), 1u);
    }
}

TEST(SchedulerTask, RefusedEmissionIsIgnored) {
    SchedBench b;
    b.app.accept_emits = false;
    b.start(10);
    b.run_until(22s);
    EXPECT_EQ(b.tick_times(), (std::vector<std::int64_t>{12, 22})) << "the loop goes on";
}

TEST(SchedulerSleeper, HugeDelayDoesNotWrapIntoAnImmediateWake) {
    // A base interval near 2^64 s must sleep (practically) forever, not
    // overflow the timer and fire at once.
    asio::io_context io;
    SteadyTimerSleeper sleeper;
    bool woke = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await sleeper.sleep_for(std::chrono::seconds(INT64_MAX));
            woke = true;
        },
        asio::detached);
    io.run_for(20ms);
    EXPECT_FALSE(woke);
}

}  // namespace
}  // namespace kestrova::app
