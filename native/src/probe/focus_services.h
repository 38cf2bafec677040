// The desktop's focus services that tell the tracker the focused window
// where the compositor itself tells no client: our GNOME Shell extension
// (asked on each probe) and, on KDE Plasma without the window-management
// grant, a KWin script that reports each activation (loaded only while a
// work session runs). Platform-free declarations; focus_services_gio.cpp
// holds the session-bus side, focus_services_none.cpp the empty one of
// platforms without such services.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::probe {

// The object both sides speak through (the extension's on org.gnome.Shell,
// the tracker's receiver for KWin's reports on the tracker's own name).
inline constexpr std::string_view kFocusObjectPath = "/com/corvane/tracker/Focus";

// The settings panel's lines: what the user must do before GNOME Shell can
// tell the tracker the focused window.
inline constexpr std::string_view kNoticeLogOut =
    "Log out and back in to let Kestrova see the active application";
inline constexpr std::string_view kNoticeExtensionsOff = "GNOME extensions are turned off";

// Start-up, once: starts the services' thread, which takes the session-bus
// name kAppId (the extension answers only its owner; KWin's script calls
// it), and on GNOME Shell asks the shell to enable our extension
// (EnableExtension). Returns at once; without a session bus nothing happens.
void start_focus_services();

// A work session starts / stops (any thread; returns at once; nothing
// before start_focus_services). On KWin,
// when this program has not been granted the window-management list, the
// focus script is loaded at start and unloaded at stop, so nothing is
// reported to the tracker while no session runs.
void begin_focus_reports();
void end_focus_reports();

// Before the process ends: unloads the KWin script if it is loaded (waits
// for KWin at most a second) and releases the bus name.
void stop_focus_services();

// The line the settings panel shows (kNoticeLogOut, kNoticeExtensionsOff),
// or empty when nothing is to be done. Empty until the shell has answered.
std::string focus_notice();

}  // namespace kestrova::probe
