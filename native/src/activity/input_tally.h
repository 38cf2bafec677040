// What one raw input event adds to the activity totals. Platform-free: the
// event source classifies each event and hands over the window system's
// event time; this decides whether it counts.
#pragma once

#include <atomic>
#include <cstdint>

namespace kestrova::activity {

// The window system's event time in milliseconds. It is 32 bits wide and
// wraps after about 49.7 days; differences are taken modulo 2^32.
using EventTime = std::uint32_t;

// Motion counts at most once per this many milliseconds of event time.
inline constexpr EventTime kMotionGapMs = 100;

// Rate limit of pointer motion: admits the first motion and then one each
// time at least kMotionGapMs have passed since the last admitted one.
class MotionGate {
  public:
    bool admit(EventTime now);

  private:
    bool seen_ = false;
    EventTime last_ = 0;
};

enum class InputKind {
    key_press,
    key_repeat,  // auto-repeat of a held key: never counted
    button_press,
    pointer_motion,
    other_motion,  // a motion event that moved no pointer axis (scroll only)
};

// Counts events into two totals while the flag is up. Motion seen while the
// flag is down does not use up the gate. One event source thread calls
// count(); the totals may be read and reset anywhere.
class InputTally {
  public:
    InputTally(const std::atomic<bool>& is_tracking, std::atomic<std::uint64_t>& mouse,
               std::atomic<std::uint64_t>& keyboard)
        : is_tracking_(is_tracking), mouse_(mouse), keyboard_(keyboard) {}

    // True when the event was counted.
    bool count(InputKind kind, EventTime time);

  private:
    const std::atomic<bool>& is_tracking_;
    std::atomic<std::uint64_t>& mouse_;
    std::atomic<std::uint64_t>& keyboard_;
    MotionGate motion_;
};

}  // namespace kestrova::activity
