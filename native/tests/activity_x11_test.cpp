// The input counter on a real X server (Xvfb from scripts/with-display),
// with input made by xdotool through the XTEST extension as a user's devices
// would make it: keys and clicks after start_timer, the snapshot counts,
// the score from real counts, nothing while not tracking, the motion limit
// over a continuous movement, and the reasons it does not count.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "activity/activity.h"
#include "tracker/tracker.h"
#include "tracker_fakes.h"

namespace kestrova::activity {
namespace {

using namespace std::chrono_literals;
using testing::ManualMonotonicClock;
using testing::run_to_completion;
using tracker::keyboard_events_total;
using tracker::mouse_events_total;

void xdotool(const std::string& args) {
    const std::string command = "xdotool " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Events reach the counter's thread some time after xdotool has returned:
// waits until the totals have not changed for 300 ms (at most 10 s).
void settle() {
    auto last = mouse_events_total.load() + 1000 * keyboard_events_total.load();
    auto quiet_since = std::chrono::steady_clock::now();
    const auto give_up = quiet_since + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(20ms);
        const auto now_value = mouse_events_total.load() + 1000 * keyboard_events_total.load();
        if (now_value != last) {
            last = now_value;
            quiet_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - quiet_since >= 300ms) {
            return;
        }
    }
}

// Waits until `done` holds (at most 10 s), then settles.
template <typename Done>
void wait_for_counts(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
    settle();
}

class ActivityX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-display";
        // The pointer rests mid-screen; a warp makes no input event.
        xdotool("mousemove 400 300");
        counter_.emplace(context_.shared()->is_tracking);
        ASSERT_EQ(counter_->wait_until_ready(), "");
    }

    void start() {
        run_to_completion([&] { return tracker::start_timer(context_, std::nullopt); });
        // What the start_timer command does after the tracker's step.
        counter_->session_started();
    }
    void stop() {
        run_to_completion([&] { return tracker::stop_timer(context_); });
    }
    tracker::TrackerMetrics metrics() {
        return run_to_completion([&] { return tracker::get_tracker_metrics(context_); });
    }

    std::shared_ptr<ManualMonotonicClock> clock_ = std::make_shared<ManualMonotonicClock>();
    tracker::AppContext context_{clock_};
    std::optional<InputCounter> counter_;
};

TEST_F(ActivityX11, KeysAndClicksAfterStartAreCountedAndScored) {
    start();
    // Counting is silent: not a line about any event on either stream.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    xdotool("key --delay 10 a b c d e f g h i j");
    xdotool("click --repeat 5 --delay 30 1");
    wait_for_counts([] { return keyboard_events_total >= 10 && mouse_events_total >= 5; });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    const tracker::TrackerMetrics now = metrics();
    EXPECT_TRUE(now.is_tracking);
    EXPECT_EQ(now.keyboard_events_count, 10u);
    // Clicks in place make no motion, so the five presses are all there is.
    EXPECT_EQ(now.mouse_events_count, 5u);

    // The score of these 15 real events, worked out by hand:
    // minutes = max(elapsed / 60, 0.5); raw = 15 / minutes * 2.2; [15, 100].
    struct ScoreAt {
        std::chrono::seconds elapsed;
        int score;
    };
    const ScoreAt table[] = {
        {0s, 66},    // divisor held at 0.5 min: 30 * 2.2
        {60s, 33},   // 15 * 2.2
        {120s, 17},  // 7.5 * 2.2 = 16.5, half away from zero
        {300s, 15},  // 6.6 lifted to 15
    };
    auto elapsed = 0s;
    for (const auto& row : table) {
        SCOPED_TRACE(row.elapsed.count());
        clock_->advance(row.elapsed - elapsed);
        elapsed = row.elapsed;
        const tracker::TrackerMetrics m = metrics();
        EXPECT_EQ(m.elapsed_seconds, static_cast<std::uint64_t>(row.elapsed.count()));
        EXPECT_EQ(static_cast<int>(m.activity_score), row.score);
    }
}

TEST_F(ActivityX11, SnapshotIntervalReturnsCountsSinceThePreviousCall) {
    start();
    xdotool("key --delay 10 x y z");
    wait_for_counts([] { return keyboard_events_total >= 3; });
    EXPECT_EQ(tracker::snapshot_interval(context_), (std::array<std::uint64_t, 2>{0, 3}));

    xdotool("click --repeat 2 --delay 30 1 key q");
    wait_for_counts([] { return keyboard_events_total >= 4 && mouse_events_total >= 2; });
    EXPECT_EQ(tracker::snapshot_interval(context_), (std::array<std::uint64_t, 2>{2, 1}));
    EXPECT_EQ(tracker::snapshot_interval(context_), (std::array<std::uint64_t, 2>{0, 0}));
    // The totals themselves keep growing over the session.
    EXPECT_EQ(keyboard_events_total.load(), 4u);
    EXPECT_EQ(mouse_events_total.load(), 2u);
}

TEST_F(ActivityX11, NothingIsCountedWhileNotTrackingAndCountingResumesWithTheNextStart) {
    // Before the first start: the flag is down.
    mouse_events_total = 0;
    keyboard_events_total = 0;
    xdotool("key --delay 10 a b c click 1");
    settle();
    EXPECT_EQ(keyboard_events_total.load(), 0u);
    EXPECT_EQ(mouse_events_total.load(), 0u);

    start();
    xdotool("key a");
    wait_for_counts([] { return keyboard_events_total >= 1; });
    EXPECT_EQ(keyboard_events_total.load(), 1u);

    stop();
    // The first event after the stop makes the counter stop reading input;
    // the rest arrive at a counter that no longer listens. None counts.
    xdotool("key --delay 10 a b c d click --repeat 3 1 mousemove_relative 5 5");
    settle();
    EXPECT_EQ(keyboard_events_total.load(), 1u);
    EXPECT_EQ(mouse_events_total.load(), 0u);
    EXPECT_EQ(metrics().keyboard_events_count, 1u);

    // A new session resets the totals and the counter listens again.
    start();
    EXPECT_EQ(keyboard_events_total.load(), 0u);
    xdotool("key --delay 10 a b click 1");
    wait_for_counts([] { return keyboard_events_total >= 2 && mouse_events_total >= 1; });
    EXPECT_EQ(keyboard_events_total.load(), 2u);
    EXPECT_EQ(mouse_events_total.load(), 1u);
}

TEST_F(ActivityX11, TwoSecondsOfContinuousMotionCountAtMost21) {
    start();
    // 100 relative moves, 20 ms apart: a pointer moving for about 2 s. Each
    // move is a raw motion event; steps of +1 and -1 keep it on the screen.
    std::string moves;
    for (int i = 0; i < 100; ++i) {
        moves += (i % 2 == 0) ? " mousemove_relative -- 1 0" : " mousemove_relative -- -1 0";
        if (i < 99) moves += " sleep 0.02";
    }
    const auto began = std::chrono::steady_clock::now();
    xdotool(moves.substr(1));
    const auto took = std::chrono::steady_clock::now() - began;
    settle();
    const std::uint64_t counted = mouse_events_total.load();
    SCOPED_TRACE(
        "movement took " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
        " ms");
    EXPECT_LE(counted, 21u);
    // Motion is counted at all, about once per 100 ms.
    EXPECT_GE(counted, 10u);
    EXPECT_EQ(keyboard_events_total.load(), 0u);
}

// ---- where it cannot count ------------------------------------------------

// Sets (or, for null, removes) an environment variable for one scope.
class EnvOverride {
  public:
    EnvOverride(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvOverride() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

struct UnavailableCase {
    const char* name;
    const char* variable;
    const char* value;
    const char* reason;
};

const UnavailableCase kUnavailable[] = {
    {"no display", "DISPLAY", nullptr, "no X display (DISPLAY is not set)"},
    {"a display that is not there", "DISPLAY", ":65001", "cannot open the X display :65001"},
    {"Wayland session", "WAYLAND_DISPLAY", "wayland-0",
     "Wayland session (global input cannot be observed)"},
};

TEST(ActivityX11Unavailable, CountersStayZeroWithOneLogLineNamingTheReason) {
    for (const auto& c : kUnavailable) {
        SCOPED_TRACE(c.name);
        tracker::AppContext context;
        ::testing::internal::CaptureStderr();
        std::optional<InputCounter> counter;
        std::string reason;
        {
            EnvOverride env(c.variable, c.value);
            counter.emplace(context.shared()->is_tracking);
            reason = counter->wait_until_ready();
        }
        run_to_completion([&] { return tracker::start_timer(context, std::nullopt); });
        counter->session_started();
        // Real input on the real display while the counter exists: it is not counted.
        xdotool("key --delay 10 a b c click 1");
        settle();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(log, std::string("[activity] input not counted: ") + c.reason + "\n");
        EXPECT_EQ(keyboard_events_total.load(), 0u);
        EXPECT_EQ(mouse_events_total.load(), 0u);
        // The metrics say that the zeros are not a measurement.
        EXPECT_FALSE(
            run_to_completion([&] { return tracker::get_tracker_metrics(context); }).input_counted);
        run_to_completion([&] { return tracker::stop_timer(context); });
        counter.reset();
    }
    // A counter that can count says so again.
    tracker::AppContext context;
    InputCounter counter(context.shared()->is_tracking);
    ASSERT_EQ(counter.wait_until_ready(), "");
    EXPECT_TRUE(
        run_to_completion([&] { return tracker::get_tracker_metrics(context); }).input_counted);
}

}  // namespace
}  // namespace kestrova::activity
