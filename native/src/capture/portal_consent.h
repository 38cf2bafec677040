// When the screenshot portal may be asked, given its earlier refusals. Pure:
// no platform includes, tested without a desktop.
//
// GNOME's portal asks the user once per application and remembers the
// answer, but it can show that question only while the asking application
// has the focus; otherwise it refuses at once (response 2). So a refusal is
// the user's answer only when it came while the tracker's window had the
// focus. Other portals (wlroots) never ask and never refuse this way.
#pragma once

namespace kestrova::capture {

enum class PortalDecision {
    ask,              // send the request to the portal
    wait_for_focus,   // refused while unfocused: ask again once the window has the focus
    refused_by_user,  // the user's answer for this run: never ask again
};

class PortalConsent {
  public:
    // What to do for a capture that is due now; `focused` tells whether the
    // tracker's window has the focus at this moment.
    PortalDecision decide(bool focused) const;

    // The portal refused (response 2); `focused` as it was when the request
    // was sent.
    void refused(bool focused);

    // The portal delivered an image: a remembered "wait for focus" is over.
    void granted();

  private:
    enum class State { unknown, refused_unfocused, refused_focused };
    State state_ = State::unknown;
};

}  // namespace kestrova::capture
