// Foreground-application probe.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kestrova::probe {

// The description this executable carries, as the file-description resource
// of a Windows executable does: the product's name, which is also the Name of
// the desktop entry that packages install for the tracker.
inline constexpr std::string_view kOwnDescription = "Kestrova";

struct ActiveAppInfo {
    std::string app_name;
    std::string title;
    std::uint32_t process_id = 0;
};

// Keys in the order of the record.
nlohmann::ordered_json to_json(const ActiveAppInfo& info);

// Body of the get_active_app command; runs on the calling thread (the
// window's, as an inline command).
//
// Reads the foreground window now: its title (at most 254 UTF-16 units,
// ill-formed text replaced by U+FFFD, UTF-8 here), the id of its process, and
// the application name: kOwnDescription for a process of this executable
// (the tracker's own window), else the name of the installed desktop entry
// that starts the process's executable, else the executable's file name
// without its extension ("Tool.exe" -> "Tool", ".hidden" stays whole).
//
// Never fails. No foreground window (nothing to report) and a broken facility
// (no display, no EWMH window manager; logged on standard error) both give
// the fallback record {"Desktop Workspace", "Active Session", 0}, as does a
// window whose process or executable cannot be determined. The connection to
// the window system is released before it returns; the desktop-entry index
// is kept between calls and rebuilt only after an applications directory
// changed.
ActiveAppInfo get_active_app();

}  // namespace kestrova::probe
