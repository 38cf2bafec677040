// The application id, fixed by the build (KESTROVA_APP_ID in the top-level
// CMakeLists.txt). The desktop matches windows to their launcher by it: the
// window's WM_CLASS and Wayland application id, the desktop entry's file name
// and StartupWMClass, the icon name and the autostart entry's file name must
// all be this one text.
// Desktop portals remember permissions under it too (GNOME keys the
// screenshot permission by it), so it must never change between versions.
#pragma once

#include <string_view>

namespace kestrova {

inline constexpr std::string_view kAppId = KESTROVA_APP_ID;

}  // namespace kestrova
