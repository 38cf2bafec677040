#include "capture/portal_consent.h"

namespace kestrova::capture {

PortalDecision PortalConsent::decide(bool focused) const {
    switch (state_) {
        case State::refused_focused:
            return PortalDecision::refused_by_user;
        case State::refused_unfocused:
            // Asking again while unfocused would only be refused again.
            return focused ? PortalDecision::ask : PortalDecision::wait_for_focus;
        case State::unknown:
            break;
    }
    return PortalDecision::ask;
}

void PortalConsent::refused(bool focused) {
    if (state_ == State::refused_focused) return;  // the user's answer stands
    state_ = focused ? State::refused_focused : State::refused_unfocused;
}

void PortalConsent::granted() {
    if (state_ == State::refused_unfocused) state_ = State::unknown;
}

}  // namespace kestrova::capture
