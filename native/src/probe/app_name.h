// Choice of the application name reported for the foreground process.
// Pure: no platform includes, tested without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::probe {

// The file name without its extension: the part before the last ".".
// A name whose only dot is its first character (".hidden") stays whole;
// a name without a dot stays whole.
std::string file_stem(std::string_view file_name);

// The application name for the executable at exe_path: the desktop entry's
// name when one was found and it is not empty, else the stem of the path's
// last component. Empty when the chosen name is not valid UTF-8 (the caller
// then reports the fallback record).
std::string choose_app_name(const std::optional<std::string>& desktop_entry_name,
                            std::string_view exe_path);

// The application name for a Wayland application id: the desktop entry's
// name when one was found and it is not empty, else the id itself. Empty
// when the chosen name is not valid UTF-8.
std::string choose_app_name_for_app_id(const std::optional<std::string>& desktop_entry_name,
                                       std::string_view app_id);

// True when a Wayland application id is one of the tracker's own: the
// installed program's id (`installed_id`, the build's id without a ".Devel"
// suffix) or the demo build's (that id with ".Devel"). Either window is
// reported as the tracker's, under its own name.
bool is_tracker_app_id(std::string_view app_id, std::string_view build_id);

// True when bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace kestrova::probe
