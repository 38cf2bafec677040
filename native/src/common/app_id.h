// The application's one stable id on the desktop: the Wayland app_id and X11
// class of its window, the name of its desktop entry (com.corvane.tracker
// .desktop), and the id under which desktop portals remember its permissions.
// GNOME's portal keys the screenshot permission by it, so it must never
// change between versions.
#pragma once

#include <string_view>

namespace kestrova {

inline constexpr std::string_view kApplicationId = "com.corvane.tracker";

}  // namespace kestrova
