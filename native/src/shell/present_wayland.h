// Bringing the window forward on Wayland, where a client cannot raise or
// focus itself: the compositor is asked to activate the window's surface
// through xdg_activation_v1.
#pragma once

#include <gdk/gdk.h>

#include <string>

namespace kestrova::shell {

// Asks the compositor to activate `window` with `token` (the activation
// token that the launcher gave a second start, in XDG_ACTIVATION_TOKEN);
// without one, with a token that this client requests for its own surface.
// Whether the window is then focused is the compositor's policy (sway
// follows focus_on_window_activation). Returns false when `window` is not
// a Wayland window or the compositor offers no xdg_activation_v1. Main
// thread only; uses a private event queue, so GDK's events are untouched.
bool activate_wayland_window(GdkWindow* window, const std::string& app_id,
                             const std::string& token);

}  // namespace kestrova::shell
