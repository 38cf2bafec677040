// Launch at login on Windows: the value "Kestrova" of the user's
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run key, whose data is the
// quoted path of the executable. Windows' own start-up settings (Task
// Manager, Settings > Apps > Startup) turn such a value off without
// removing it, by a REG_BINARY value of the same name under
// ...\Explorer\StartupApproved\Run; it then counts as off.
//
// The same commands as on Linux (get_launch_at_login, set_launch_at_login
// in autostart.h), made on the main thread; failures throw
// kestrova::CommandError with the failing call's name and code. Nothing is
// written until the user changes the box.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::autostart {

inline constexpr std::string_view kRunValueName = "Kestrova";
inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kStartupApprovedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The Run value's data for `executable`: its path in double quotes, so that
// a path with spaces is started as one program.
std::string run_value_data(const std::filesystem::path& executable);

// Whether the StartupApproved bytes leave the value on. Windows writes 12
// bytes: a state (even: on, 0x02 or 0x06; odd: off, 0x03 or 0x01) and the
// time it was turned off. A value too short to hold a state is on.
bool startup_approved_enables(std::string_view bytes);

}  // namespace kestrova::autostart
