// The screen source of Wayland desktops: org.freedesktop.portal.Screenshot.
#pragma once

#include <memory>
#include <string_view>

#include "capture/screen_source.h"

namespace kestrova::capture {

// The error text of a capture that the desktop does not allow: the user
// refused the portal's question while the tracker's window had the focus.
// The interface recognises it and shows it under the activity panel; later
// captures of this run fail with it at once, without asking the portal.
inline constexpr std::string_view kScreenshotsNotAllowed =
    "Screenshots are not allowed by the desktop. Allow them in the system's privacy settings.";

// Displays are GDK's monitors in GDK's order (logical geometry and scale
// factor); GDK must have the display open (the application's main thread).
//
// capture() sends one non-interactive Screenshot request over the session
// bus (GDBus) and waits for its Response on a private main context, so the
// window's own loop is not re-entered; at most 30 seconds, since a portal may
// ask the user first. The image it names is read (only a regular file of
// this user, links not followed), removed, decoded from PNG and cropped to
// the requested rectangle of the display. Errors (SourceError) name the
// cause: no session bus, no portal or no Screenshot interface, a request
// dismissed by the user, refused, unanswered, or a file that cannot be read.
//
// Refusals follow the GNOME portal's rules (portal_consent.h): a refusal
// while the window is not focused waits for the focus and is asked again
// then; a refusal while it is focused is final for the process and gives
// kScreenshotsNotAllowed. Before its first request the process registers
// kAppId with the portal's host registry where the portal has one.
// All state is the process's and is touched only on the main thread.
std::unique_ptr<ScreenSource> make_portal_source();

}  // namespace kestrova::capture
