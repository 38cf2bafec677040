// Launch at login: the per-user autostart entry of the XDG Autostart
// specification, $XDG_CONFIG_HOME/autostart/<application id>.desktop
// ($HOME/.config when XDG_CONFIG_HOME is unset, empty or relative). The
// session starts the program at login while that file exists and is not
// disabled (Hidden=true, or X-GNOME-Autostart-enabled=false as the desktop's
// own start-up settings write it).
//
// Nothing here runs on its own: the entry is written or removed only when the
// user changes the settings panel's box. Calls are synchronous file work (a
// few small files), made on the main thread by the commands
// get_launch_at_login and set_launch_at_login. Failures throw
// kestrova::CommandError with a short text for the window; the state on disk
// is then as it was before the call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::autostart {

// The environment the entry's place depends on; empty optionals are unset.
struct Environment {
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
};

// The process's own environment.
Environment current_environment();

// Where the entry lives, or nothing when neither a usable XDG_CONFIG_HOME nor
// HOME is set (HOME must be absolute too).
std::optional<std::filesystem::path> entry_path(const Environment& env);

// The executable the entry starts: the running program (/proc/self/exe), so
// the installed /usr/bin/corvane-desktop-tracker for the package and the
// build tree's executable for a source build. A program replaced on disk
// while it runs (a package upgrade) is reported by the kernel with a
// " (deleted)" suffix; the path without it is the new program.
std::filesystem::path running_executable();
std::string without_deleted_suffix(std::string link_target);

// The desktop entry text that starts `executable`. Exec quotes the path by
// the Desktop Entry rules (spaces, quotes, "$", "`", "\" and "%" are safe);
// TryExec names it too, so an entry left behind after the program was
// removed is skipped by the session instead of failing at every login.
std::string entry_text(const std::filesystem::path& executable);

// Whether the entry text starts the program at login (not Hidden=true nor
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group).
bool entry_enables(std::string_view text);

// Why `executable` cannot be written as an Exec line that both of the
// session's readers run, GLib's desktop-entry reader and systemd's
// autostart generator; nothing when it can. Refused: bytes that are not
// UTF-8, control characters, "%" (GLib looks for the program before it
// undoes the doubled "%%") and "\" (systemd's generator reads another path).
std::optional<std::string> exec_path_problem(std::string_view executable);

// The program that the entry's Exec line starts: its first argument, with
// the Desktop Entry quoting undone; nothing when there is no [Desktop Entry]
// group of Type=Application with a well-formed Exec.
std::optional<std::string> entry_program(std::string_view text);

// Whether the text is one that this program writes, for any executable,
// possibly disabled since by the desktop's own start-up settings (Hidden,
// X-GNOME-Autostart-enabled). Anything else there was written by someone
// else and is never replaced or deleted.
bool is_our_entry(std::string_view text);

// True when the entry at `path` would start `executable` at login: a
// regular file with a valid entry whose Exec starts that very program, that
// is not disabled, and whose TryExec (if any) exists.
bool is_enabled(const std::filesystem::path& path, const std::filesystem::path& executable);

// Turns the entry at `path` on or off and returns is_enabled(path,
// executable) afterwards.
// On: no entry (or an empty file) or one of ours: ours is written, creating
// the autostart directory and replacing the file atomically (a temporary
// file renamed over it); an executable that exec_path_problem() refuses is
// a CommandError and nothing is written. An entry written by someone else
// is kept: if it starts this program, only its disabling keys are cleared;
// otherwise a CommandError says that it is there.
// Off: ours is removed (an absent one is no error); someone else's is kept
// and turned off with Hidden=true.
bool set_enabled(const std::filesystem::path& path, bool enabled,
                 const std::filesystem::path& executable);

// The two commands' bodies on the process's environment.
bool get_launch_at_login();
bool set_launch_at_login(bool enabled);

}  // namespace kestrova::autostart
