// Whether the session's environment lets a client observe global input at
// all, decided from environment values alone (platform-free).
#pragma once

#include <optional>
#include <string>

namespace kestrova::activity {

// The values of DISPLAY, WAYLAND_DISPLAY and XDG_SESSION_TYPE (null when
// unset). Empty when an X display is named and nothing says the session is a
// Wayland one; otherwise the reason global input cannot be counted.
//
// Under Wayland an X client (ours runs through Xwayland) sees only the input
// that goes to other X clients, so counting there would be quietly wrong.
std::optional<std::string> environment_reason(const char* display, const char* wayland_display,
                                              const char* session_type);

}  // namespace kestrova::activity
