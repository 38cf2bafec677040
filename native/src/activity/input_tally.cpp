#include "activity/input_tally.h"

namespace kestrova::activity {

bool MotionGate::admit(EventTime now) {
    // Unsigned difference: correct across the 32-bit wrap of event time.
    if (seen_ && static_cast<EventTime>(now - last_) < kMotionGapMs) return false;
    seen_ = true;
    last_ = now;
    return true;
}

bool InputTally::count(InputKind kind, EventTime time) {
    if (!is_tracking_.load()) return false;
    switch (kind) {
        case InputKind::key_press:
            keyboard_.fetch_add(1);
            return true;
        case InputKind::button_press:
            mouse_.fetch_add(1);
            return true;
        case InputKind::pointer_motion:
            if (!motion_.admit(time)) return false;
            mouse_.fetch_add(1);
            return true;
        case InputKind::key_repeat:
        case InputKind::other_motion:
            return false;
    }
    return false;
}

}  // namespace kestrova::activity
