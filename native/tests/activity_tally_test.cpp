// Input tally: which raw events count and how often motion may count, the
// 32-bit wrap of event time, and the environment check. No display.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "activity/input_tally.h"
#include "activity/session_check.h"

namespace kestrova::activity {
namespace {

// ---- motion gate: admitted times for a stream of motion times ------------

struct GateCase {
    const char* name;
    std::vector<EventTime> times;
    std::vector<EventTime> admitted;  // worked out by hand, 100 ms gap
};

const GateCase kGateCases[] = {
    // The first motion always counts.
    {"single motion", {5}, {5}},
    {"first motion at time 0", {0, 50, 100}, {0, 100}},
    // Off-by-one in the comparison: exactly 100 ms counts, 99 does not.
    {"99 ms apart is too soon", {1000, 1099}, {1000}},
    {"100 ms apart counts", {1000, 1100}, {1000, 1100}},
    // The gap runs from the last admitted motion, not from the last seen one:
    // a gate that restarted at every event would admit nothing of a 10 ms stream.
    {"steady 10 ms stream",
     {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 190, 200, 210},
     {0, 100, 200}},
    {"bursts far apart", {0, 1, 2, 5000, 5001, 5099, 5100}, {0, 5000, 5100}},
    // Event time wraps at 2^32 ms: 0xFFFFFFF0 + 100 is 84 after the wrap.
    {"across the wrap, too soon", {0xFFFFFFF0u, 83}, {0xFFFFFFF0u}},
    {"across the wrap, due", {0xFFFFFFF0u, 84}, {0xFFFFFFF0u, 84}},
    // Equal times (several events in one server millisecond).
    {"same millisecond", {7, 7, 7}, {7}},
};

TEST(ActivityMotionGate, Table) {
    for (const auto& c : kGateCases) {
        SCOPED_TRACE(c.name);
        MotionGate gate;
        std::vector<EventTime> admitted;
        for (EventTime t : c.times) {
            if (gate.admit(t)) admitted.push_back(t);
        }
        EXPECT_EQ(admitted, c.admitted);
    }
}

// A continuous movement: one motion per millisecond for 2 s (2001 events
// from 0 to 2000 inclusive) admits 0, 100, ..., 2000: 21, and never more.
TEST(ActivityMotionGate, TwoSecondsOfMotionAdmitAtMost21) {
    for (EventTime start : {EventTime{0}, EventTime{123456}, EventTime{0xFFFFFC00u}}) {
        SCOPED_TRACE(start);
        MotionGate gate;
        int admitted = 0;
        for (EventTime dt = 0; dt <= 2000; ++dt) admitted += gate.admit(start + dt) ? 1 : 0;
        EXPECT_EQ(admitted, 21);
    }
}

// ---- tally: which kinds count, into which total, and when ----------------

struct Step {
    InputKind kind;
    EventTime time;
    bool tracking;
};

struct TallyCase {
    const char* name;
    std::vector<Step> steps;
    std::uint64_t mouse, keyboard;  // totals after the steps
};

using enum InputKind;
const TallyCase kTallyCases[] = {
    {"keys count one each into keyboard",
     {{key_press, 0, true}, {key_press, 0, true}, {key_press, 1, true}},
     0,
     3},
    {"auto-repeat of a held key does not count",
     {{key_press, 0, true}, {key_repeat, 500, true}, {key_repeat, 530, true}},
     0,
     1},
    // Buttons (and wheel steps, which arrive as button presses) are not rate
    // limited: ten in one millisecond are ten.
    {"buttons count one each into mouse, unlimited",
     {{button_press, 0, true}, {button_press, 0, true}, {button_press, 0, true}},
     3,
     0},
    {"motion is limited, buttons beside it are not",
     {{pointer_motion, 0, true},
      {button_press, 10, true},
      {pointer_motion, 20, true},
      {pointer_motion, 100, true}},
     3,
     0},
    {"scroll-only motion does not count as motion",
     {{other_motion, 0, true}, {other_motion, 200, true}},
     0,
     0},
    {"nothing counts while not tracking",
     {{key_press, 0, false}, {button_press, 0, false}, {pointer_motion, 0, false}},
     0,
     0},
    // Motion while not tracking must not use up the gate: the first motion
    // after the start counts at once.
    {"motion while idle does not delay the first counted motion",
     {{pointer_motion, 1000, false}, {pointer_motion, 1050, true}},
     1,
     0},
    {"counting stops with the flag and resumes with it",
     {{key_press, 0, true},
      {key_press, 10, false},
      {button_press, 20, false},
      {key_press, 30, true},
      {button_press, 40, true}},
     1,
     2},
};

TEST(ActivityInputTally, Table) {
    for (const auto& c : kTallyCases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> tracking{false};
        std::atomic<std::uint64_t> mouse{0};
        std::atomic<std::uint64_t> keyboard{0};
        InputTally tally(tracking, mouse, keyboard);
        for (const Step& s : c.steps) {
            tracking.store(s.tracking);
            const std::uint64_t before = mouse.load() + keyboard.load();
            const bool counted = tally.count(s.kind, s.time);
            // count() reports exactly what it added.
            EXPECT_EQ(mouse.load() + keyboard.load() - before, counted ? 1u : 0u);
        }
        EXPECT_EQ(mouse.load(), c.mouse);
        EXPECT_EQ(keyboard.load(), c.keyboard);
    }
}

// The totals are reset elsewhere (start_timer) while the tally keeps
// counting: it adds to what is there, it never writes back a private copy.
TEST(ActivityInputTally, AddsToTotalsThatAreResetUnderIt) {
    std::atomic<bool> tracking{true};
    std::atomic<std::uint64_t> mouse{0};
    std::atomic<std::uint64_t> keyboard{0};
    InputTally tally(tracking, mouse, keyboard);
    for (int i = 0; i < 5; ++i) tally.count(InputKind::key_press, 0);
    keyboard.store(0);
    tally.count(InputKind::key_press, 1);
    EXPECT_EQ(keyboard.load(), 1u);
}

// ---- environment check ----------------------------------------------------

struct EnvCase {
    const char* name;
    const char* display;
    const char* wayland_display;
    const char* session_type;
    std::optional<std::string> reason;
};

const EnvCase kEnvCases[] = {
    {"X11 session", ":0", nullptr, "x11", std::nullopt},
    {"X display, session type unknown", ":1", nullptr, nullptr, std::nullopt},
    {"no display at all", nullptr, nullptr, nullptr, "no X display (DISPLAY is not set)"},
    {"empty DISPLAY", "", nullptr, "tty", "no X display (DISPLAY is not set)"},
    // Xwayland gives DISPLAY too, but it only sees input that goes to X clients.
    {"Wayland with Xwayland", ":0", "wayland-0", "wayland",
     "Wayland session (global input cannot be observed)"},
    {"Wayland socket only", ":0", "wayland-1", nullptr,
     "Wayland session (global input cannot be observed)"},
    {"session type says wayland", ":0", nullptr, "wayland",
     "Wayland session (global input cannot be observed)"},
    {"empty WAYLAND_DISPLAY is no Wayland", ":0", "", "x11", std::nullopt},
};

TEST(ActivitySessionCheck, Table) {
    for (const auto& c : kEnvCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(environment_reason(c.display, c.wayland_display, c.session_type), c.reason);
    }
}

}  // namespace
}  // namespace kestrova::activity
